/*
 * Collects what happened in memory and passes it in batches to a writer that lives on a thread of
 * its own. The record functions fill a Record, add() stamps it and starts a timer, and handOver()
 * moves the waiting rows to the writer through its event queue. Rows and timer belong to this
 * object's thread; once moved, the writer is reached only by queued calls and signals. A read-only
 * history has no timer, thread or writer, which is why their pointers are tested before use.
 */
#include "history/History.h"

#include "history/HistoryWindow.h"
#include "history/PostgresAddress.h"
#include "history/RowOrigin.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <pwd.h>
#include <unistd.h>

namespace {
const QString kSection = QString::fromLatin1(THistory::kSection);
// The longest the destructor blocks the closing program.
constexpr unsigned long kEndWaitMs = 5000;

// A missing key, text that is no number, a number too large for int, zero and negatives all give
// the fallback: "90" is 90, "0" and "abc" are not taken.
int positive(const TSettingsStore &store, const QString &key, int fallback)
{
    bool ok = false;
    const int value = store.readString(kSection, key).trimmed().toInt(&ok);
    return ok && value > 0 ? value : fallback;
}
} // namespace

THistory::THistory(const TSettingsStore &store, QObject *parent)
    : THistory(pathBeside(store.filePath()), store.readOnly() || store.heldElsewhere(), boundsOf(store), teamOf(store),
               parent)
{
}

THistory::THistory(const QString &path, bool readOnly, history::Writer::Bounds bounds, QObject *parent)
    : THistory(path, readOnly, bounds, Team{}, parent)
{
}

THistory::THistory(const QString &path, bool readOnly, history::Writer::Bounds bounds, const Team &team, QObject *parent)
    : QObject(parent), m_path(path), m_readOnly(readOnly), m_team(team), m_user(osUser())
{
    std::optional<PostgresAddress> address;
    if (!m_team.address.isEmpty() && m_team.problem.isEmpty()) {
        auto parsed = PostgresAddress::parse(m_team.address);
        if (auto *a = std::get_if<PostgresAddress>(&parsed))
            address = std::move(*a);
        else
            m_team.problem = std::get<QString>(parsed);
    }
    // From here on a non-empty address is one that parses. source() and teamKey() rely on this to
    // tell a team's history from a local one.
    if (!address)
        m_team.address.clear();
    if (m_readOnly)
        return;
    m_batch = new QTimer(this);
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &THistory::handOver);
    // Has no parent, as the destructor may have to leave it running, and destroying a running
    // QThread ends the program.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("history"));
    m_writer = address ? new history::Writer(path, *address, bounds, m_team.password) : new history::Writer(path, bounds);
    // An object with a parent cannot change threads, so the writer has none and is deleted by hand
    // in the destructor.
    m_writer->moveToThread(m_thread);
    connect(m_writer, &history::Writer::trouble, this, &THistory::trouble);
    connect(m_writer, &history::Writer::recovered, this, &THistory::recovered);
    connect(m_writer, &history::Writer::written, this, &THistory::written);
    // All connections are made before the thread starts, so neither this signal nor early trouble
    // is missed.
    connect(m_thread, &QThread::started, m_writer, &history::Writer::start);
    m_thread->start(QThread::LowPriority);
}

// The order matters: the last batch is queued first, then the call that flushes, deletes the
// writer and stops the thread. Calls queued to one object run in the order they were posted, so
// the batch is taken before the flush.
THistory::~THistory()
{
    delete m_window;
    if (!m_thread)
        return;
    handOver();
    history::Writer *writer = m_writer;
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(writer, [writer, thread] {
        writer->flush();
        delete writer;
        thread->quit();
    }, Qt::QueuedConnection);
    if (thread->wait(kEndWaitMs)) {
        delete thread;
        return;
    }
    // A disk that does not answer keeps the thread; the run ends all the same, without it.
    thread->setParent(nullptr);
}

QString THistory::pathBeside(const QString &settingsFile)
{
    return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("history.sqlite"));
}

THistory::Team THistory::teamOf(const TSettingsStore &store)
{
    Team team;
    team.address = store.readString(kSection, QStringLiteral("Database")).trimmed();
    if (team.address.isEmpty())
        return team;
    // Checked here already, so that the page can say at once why the history stays local.
    const auto parsed = PostgresAddress::parse(team.address);
    if (const auto *problem = std::get_if<QString>(&parsed)) {
        team.problem = *problem;
        team.address.clear();
    }
    return team;
}

QString THistory::teamKey() const
{
    if (m_team.address.isEmpty())
        return {};
    const auto parsed = PostgresAddress::parse(m_team.address);
    // std::get would throw on an address that does not parse; the constructor has cleared such a
    // one.
    return std::get<PostgresAddress>(parsed).key();
}

QString THistory::source() const
{
    return m_team.address.isEmpty() ? m_path : m_team.address;
}

history::Writer::Bounds THistory::boundsOf(const TSettingsStore &store)
{
    history::Writer::Bounds bounds;
    bounds.days = positive(store, QStringLiteral("Days"), kDefaultDays);
    bounds.maxBytes = qint64(positive(store, QStringLiteral("MaxMiB"), kDefaultMaxMiB)) * 1024 * 1024;
    return bounds;
}

QString THistory::osUser()
{
    // Without an account entry the USER variable is taken, and without that the numeric user id.
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER", QString::number(::getuid()));
}

void THistory::add(history::Record record)
{
    if (m_readOnly)
        return;
    // Made here, where it happened: whoever reads the team's history sees who and which machine saw it,
    // and a row sent twice is kept once.
    record.uid = history::newRowId(record.when);
    record.user = m_user;
    record.machine = history::machineName();
    m_pending.push_back(std::move(record));
    // A running timer is not restarted, so a row waits about one interval at most, even when rows
    // keep coming; restarting would put off the batch for as long as they do.
    if (!m_batch->isActive())
        m_batch->start();
}

void THistory::handOver()
{
    if (m_pending.empty() || !m_writer)
        return;
    history::Writer *writer = m_writer;
    QMetaObject::invokeMethod(writer, [writer, batch = std::move(m_pending)]() mutable { writer->take(std::move(batch)); },
                              Qt::QueuedConnection);
    // Gives the moved-from vector a definite empty state, on which the test above and the next
    // add() depend.
    m_pending = {};
}

THistoryWindow *THistory::openWindow()
{
    // What waits is in the file before the first search looks.
    flushSoon();
    if (!m_window) {
        m_window = new THistoryWindow(source());
        // Closing deletes the window and m_window turns null by itself, so the next call makes a
        // new one.
        m_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

void THistory::flushSoon()
{
    // Stopped so that the timer does not fire for rows already handed over; the next add() starts
    // it again.
    if (m_batch)
        m_batch->stop();
    handOver();
}

void THistory::recordChat(const QString &server, const QString &player, const QString &text, qint64 when)
{
    history::Record r;
    r.kind = history::Kind::Chat;
    r.when = when;
    r.server = server;
    r.player = player;
    r.text = text;
    add(std::move(r));
}

void THistory::recordPlayerJoined(const QString &server, const QString &id, const QString &name, qint64 when)
{
    history::Record r;
    r.kind = history::Kind::Joined;
    r.when = when;
    r.server = server;
    r.playerId = id;
    r.player = name;
    add(std::move(r));
}

// Carries the id but no name, so the row can be matched to a player by id alone.
void THistory::recordPlayerLeft(const QString &server, const QString &id, qint64 when)
{
    history::Record r;
    r.kind = history::Kind::Left;
    r.when = when;
    r.server = server;
    r.playerId = id;
    add(std::move(r));
}

bool THistory::recordPlayerCount(const QString &server, int players, qint64 when, const QString &source)
{
    // Rounds down to the full minute: 125000 and 179999 both give 120000, so the second is
    // refused, and 180000 is kept. The row itself keeps the exact time. Only the last minute kept
    // is remembered for each server, with -1 standing for none.
    const qint64 minute = when - when % 60000;
    if (m_readOnly || m_countMinute.value(server, -1) == minute)
        return false;
    m_countMinute.insert(server, minute);
    history::Record r;
    r.kind = history::Kind::Count;
    r.when = when;
    r.server = server;
    r.count = players;
    r.how = source;
    add(std::move(r));
    return true;
}

void THistory::recordEvent(const QString &server, const QString &what, const QString &where, qint64 when, bool endsSessions)
{
    history::Record r;
    r.kind = history::Kind::Event;
    r.when = when;
    r.server = server;
    r.text = what;
    r.how = where;
    r.endsSessions = endsSessions;
    add(std::move(r));
}

void THistory::recordAction(const QString &server, const QString &what, const QString &how, qint64 when)
{
    history::Record r;
    r.kind = history::Kind::Action;
    r.when = when;
    r.server = server;
    r.text = what;
    r.how = how;
    r.user = m_user;
    add(std::move(r));
}

THistoryWindow *THistory::window() const
{
    return m_window;
}
