/*
 * Asks the console for its player list, reads the answer line by line and keeps the players model
 * up to date. A timer or refresh leads to tick, which sends the command; each output line then
 * passes through readLine to the parser, and take hands finished lists to takeList and join or
 * leave lines to takeChange. m_asking is set from sending until a reply begins, m_folding while
 * that reply is being read, and m_replyWait bounds both. m_linesSince holds the join and leave
 * lines since the last list, so that comparing two lists does not announce the same player again.
 */
#include "players/PagePlayers.h"

#include "common/KError.h"
#include "players/PlayersView.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QMenu>
#include <QSet>
#include <QWidget>

const QString TPagePlayers::kSection = QStringLiteral("Players");

namespace {

const QString kViewName = QStringLiteral("PlayersView");

} // namespace

// Being a child of the link, the object ends with it, and of() finds it there by the object name
// set here. load comes last, once the timers and connections it may set going are ready.
TPagePlayers::TPagePlayers(PageLink *link) : QObject(link), m_link(link), m_model(new TPlayersModel(this))
{
    setObjectName(QStringLiteral("PagePlayers"));
    m_refresh.setTimerType(Qt::CoarseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &TPagePlayers::tick);
    m_replyWait.setSingleShot(true);
    connect(&m_replyWait, &QTimer::timeout, this, &TPagePlayers::replyOver);
    // Returning true from readLine keeps the line out of Output.
    link->setOutputReader([this](const QString &line) { return readLine(line); });
    connect(link, &PageLink::connectionEvent, this, [this](PageLink::Event event) { connectionEvent(event); });
    connect(link, &PageLink::playersRequested, this, &TPagePlayers::openView);
    if (QMenu *menu = link->extrasMenu()) {
        QAction *open = menu->addAction(QStringLiteral("Spieler / Players …"));
        open->setObjectName(QStringLiteral("ShowPlayers"));
        open->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
        open->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(open, &QAction::triggered, this, &TPagePlayers::openView);
        // The shortcut works wherever the focus is on the page, not only while the menu is open.
        if (QWidget *page = link->pageWidget())
            page->addAction(open);
    }
    load();
}

TPagePlayers *TPagePlayers::of(PageLink *link)
{
    return link ? link->findChild<TPagePlayers *>(QStringLiteral("PagePlayers"), Qt::FindDirectChildrenOnly) : nullptr;
}

// An absent key is passed on as a null string and a present but empty one as an empty string, so
// the loader can tell them apart. Settings it cannot use are logged and the patterns it returns
// are applied.
void TPagePlayers::load()
{
    players::Settings s;
    if (TSettingsStore *store = m_link->settings()) {
        const auto read = [store](const char *key) {
            const std::optional<QString> v = store->value(kSection, QString::fromLatin1(key));
            // Present but empty is not absent: "Joined=" turns the join lines off.
            return v ? (v->isNull() ? QStringLiteral("") : *v) : QString();
        };
        s.command = read("Command");
        s.begin = read("Begin");
        s.header = read("Header");
        s.row = read("Row");
        s.joined = read("Joined");
        s.left = read("Left");
        s.refresh = read("Refresh");
    }
    const players::Loaded loaded = players::load(s);
    for (const QString &problem : loaded.problems)
        m_link->log(QStringLiteral(": Spieler-Einstellung übergangen / Players setting ignored: [Players] ") + problem);
    m_parser = players::Parser(loaded.patterns);
    m_model->setColumns(loaded.patterns.columns);
    arm();
    emit changed();
}

// Zero or less turns periodic asking off; a positive value is raised to at least kRefreshMin. An
// unchanged value returns before anything is written. Without a writable store the new value still
// applies, but is not saved.
void TPagePlayers::setRefreshSeconds(int seconds)
{
    if (seconds > 0)
        seconds = std::max(seconds, players::kRefreshMin);
    players::Patterns p = m_parser.patterns();
    if (p.refreshSeconds == seconds)
        return;
    TSettingsStore *store = m_link->settings();
    if (store && !store->readOnly()) {
        store->writeString(kSection, QStringLiteral("Refresh"), QString::number(seconds));
        // The write finishes later, when the link may be gone already; the guarded pointer turns
        // null then.
        QPointer<PageLink> link(m_link);
        store->writeLater(this, [link](std::optional<KError> error) {
            if (error && link)
                link->log(QStringLiteral(": Spieler-Einstellung nicht gespeichert / Players setting not saved: %1")
                              .arg(error->message()));
        });
    }
    p.refreshSeconds = seconds;
    // The reply under way is kept: only the timer changes.
    m_parser = players::Parser(p);
    m_asking = false;
    m_folding = false;
    m_reply.clear();
    arm();
    emit changed();
}

bool TPagePlayers::stale() const
{
    if (!m_lastRead.isValid())
        return false;
    if (!m_live)
        return true;
    const int refresh = refreshSeconds();
    const qint64 age = m_lastRead.secsTo(QDateTime::currentDateTime());
    // With periodic asking, two periods plus the wait for a first line may pass, so one missed
    // refresh does not make the list stale: at 60 seconds that is 120 plus the wait. Without it
    // the limit is five minutes.
    return age > (refresh > 0 ? 2 * qint64(refresh) + TPagePlayers::kReplyFirstMs / 1000 : 300);
}

void TPagePlayers::arm()
{
    const int seconds = refreshSeconds();
    if (m_live && seconds > 0) {
        // start() would begin the countdown anew, so a timer already running at the right interval
        // is left alone; otherwise repeated calls could keep putting off the next asking.
        if (!m_refresh.isActive() || m_refresh.interval() != seconds * 1000)
            m_refresh.start(seconds * 1000);
    } else {
        m_refresh.stop();
    }
}

void TPagePlayers::connectionEvent(PageLink::Event event)
{
    switch (event) {
    case PageLink::Event::LoggedIn:
    case PageLink::Event::Reconnected:
        m_live = true;
        // The list from before this connection is not a fair comparison: whoever came or went
        // meanwhile would be announced as if it had just happened. The first list read now only
        // sets the new baseline.
        m_baseline = false;
        m_linesSince.clear();
        m_skipSaid = false;
        arm();
        // A list at once, not one period later.
        if (refreshSeconds() > 0)
            tick();
        break;
    case PageLink::Event::Lost:
    case PageLink::Event::Ended:
    case PageLink::Event::GaveUp:
    case PageLink::Event::Rejected:
        // The model keeps its players, and stale() reports them as old from here on. A half-read
        // reply is discarded, since its remaining rows will not come over this connection.
        m_live = false;
        m_asking = false;
        m_folding = false;
        m_reply.clear();
        m_parser.reset();
        m_replyWait.stop();
        arm();
        break;
    }
    emit changed();
}

void TPagePlayers::tick()
{
    if ((m_asking || m_folding) && m_replyWait.isActive())
        return;   // the last asking is still being answered
    const PageLink::Refusal refusal = m_link->ask(patterns().command);
    if (refusal != PageLink::Refusal::None) {
        // Said once until a refresh goes out again, as a schedule's skip is said.
        if (!m_skipSaid)
            m_link->log(QStringLiteral(": Spielerliste übersprungen / Player list skipped (%1): %2")
                            .arg(PageLink::reasonText(refusal), patterns().command));
        m_skipSaid = true;
        return;
    }
    m_skipSaid = false;
    m_asking = true;
    m_replyWait.start(kReplyFirstMs);
}

bool TPagePlayers::refresh()
{
    if (!m_live) {
        m_link->log(QStringLiteral(": Spielerliste übersprungen / Player list skipped (%1): %2")
                        .arg(PageLink::reasonText(PageLink::Refusal::NotConnected), patterns().command));
        return false;
    }
    // Clearing the flag makes a refusal of this request show in the log even if an earlier one was
    // already told. The result is also true when an earlier asking is still being answered and
    // nothing new was sent.
    m_skipSaid = false;
    tick();
    return m_asking || m_folding;
}

bool TPagePlayers::readLine(const QString &line)
{
    players::Parser::Result r = m_parser.feed(line);
    if (r.role == players::Parser::Role::Begin) {
        // What a new reply ends first: the one before it, unread or read to its last row.
        if (r.unreadable) {
            unreadable();
            r.unreadable = false;
        }
        // While the parser is collecting again, a list delivered with this line belongs to the
        // reply before it, and is taken while m_reply and m_folding still describe that one. If it
        // is not collecting, the list was complete with this very line and is taken further down.
        if (r.list && m_parser.collecting()) {
            players::Parser::Result before;
            before.list = std::move(r.list);
            r.list.reset();
            take(before);
        }
        // The tool's asking is answered by the first reply that begins after it.
        m_folding = std::exchange(m_asking, false);
        m_reply = QStringList{line};
        m_replyWait.start(kReplyQuietMs);
        // Saved first, because take clears m_folding when the list ends with this line, and the
        // line still has to be folded.
        const bool fold = m_folding;
        take(r);
        m_headerOfLast = bool(r.list);
        return fold;
    }
    // The column heads an empty list still has belong to the reply that was read with its first line.
    if (std::exchange(m_headerOfLast, false) && r.role == players::Parser::Role::Header && !m_parser.collecting()) {
        m_lastReply << line;
        return m_lastFolded;
    }
    const bool part = r.role != players::Parser::Role::Other;
    // Each line of the reply restarts the short wait, so the list counts as complete once the
    // console has been quiet for kReplyQuietMs.
    if (part && m_parser.collecting())
        m_replyWait.start(kReplyQuietMs);
    if (part)
        m_reply << line;
    const bool fold = m_folding && part;
    take(r);
    return fold;
}

void TPagePlayers::replyOver()
{
    // A list without a closing line ends here: silence is what tells the parser that no more rows
    // follow.
    if (m_parser.collecting()) {
        take(m_parser.finish());
        return;
    }
    // The console never began a reply to the tool's asking.
    if (m_asking) {
        m_asking = false;
        unreadable();
    }
}

void TPagePlayers::take(const players::Parser::Result &r)
{
    if (r.unreadable)
        unreadable();
    if (r.list) {
        const bool folded = m_folding;
        m_lastFolded = folded;
        // Copied before m_reply is cleared below; the summary line counts its lines, and a late
        // header is still added to it.
        m_lastReply = m_reply;
        takeList(*r.list);
        if (folded)
            m_link->addOutput(QStringLiteral("[Spielerliste / Player list: %1 – %2 Zeilen im Spieler-Fenster und in der "
                                             "Mitschrift / %2 lines in the players view and the transcript]")
                                  .arg(r.list->size())
                                  .arg(m_lastReply.size()));
    }
    // Either outcome ends the reply, so folding stops and its lines are released. The unreadable
    // case needs them until here, as unreadable() has just shown them.
    if (r.unreadable || r.list) {
        m_folding = false;
        m_reply.clear();
        // An asking whose reply has not begun yet still waits for it.
        if (m_asking)
            m_replyWait.start(kReplyFirstMs);
        else if (!m_parser.collecting())
            m_replyWait.stop();
    }
    if (r.change)
        takeChange(*r.change);
}

void TPagePlayers::unreadable()
{
    // What was kept out of Output is shown after all: the operator sees what the console said.
    if (m_folding)
        for (const QString &line : std::as_const(m_reply))
            m_link->addOutput(line);
    // Logged once until a list is read again; otherwise periodic asking would repeat it with each
    // period.
    if (!m_unreadableSaid)
        m_link->log(QStringLiteral(": Spielerliste nicht lesbar, Liste unverändert / Player list not readable, list "
                                   "unchanged (%1, [Players] Row=)")
                        .arg(patterns().command));
    m_unreadableSaid = true;
    emit changed();
}

// A player without an id is known by name. The leading line break keeps the two kinds of key
// apart: a player named 42 without an id gets a key different from that of id 42.
QString TPagePlayers::key(const players::Player &player)
{
    return player.id.isEmpty() ? u'\n' + player.name : player.id;
}

void TPagePlayers::logChange(bool joined, const QString &id, const QString &name, const QDateTime &when)
{
    const QString who = id.isEmpty() ? name : name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(name, id);
    m_link->log((joined ? QStringLiteral(": Spieler beigetreten / Player joined: ")
                        : QStringLiteral(": Spieler gegangen / Player left: "))
                + who);
    if (joined)
        emit playerJoined(id, name, when);
    else
        emit playerLeft(id, name, when);
}

// Replaces the model's players with the list, and announces the differences that no join or leave
// line has announced yet. Say A and B were known, C has joined by its line and the list holds A
// and D: D is logged as joined, B as gone, and C stays without another message.
void TPagePlayers::takeList(const QList<players::Player> &list)
{
    const QDateTime now = QDateTime::currentDateTime();
    m_unreadableSaid = false;
    QHash<QString, TPlayersModel::Entry> before;
    for (const TPlayersModel::Entry &e : m_model->entries())
        before.insert(key(e.player), e);
    QList<TPlayersModel::Entry> entries;
    QSet<QString> seen;
    for (const players::Player &p : list) {
        const QString k = key(p);
        if (seen.contains(k))
            continue;   // a row twice is one player
        seen.insert(k);
        const auto was = before.constFind(k);
        const auto line = m_linesSince.constFind(k);
        if (line != m_linesSince.constEnd() && *line == players::Change::Kind::Left)
            continue;   // its leave line came after the list was made
        // A player known before keeps the time first seen, also across a reconnect; a new one
        // starts now.
        entries << TPlayersModel::Entry{p, was != before.constEnd() ? was->since : now};
        if (m_baseline && was == before.constEnd() && line == m_linesSince.constEnd())
            logChange(true, p.id, p.name, now);
    }
    for (const TPlayersModel::Entry &e : m_model->entries()) {
        const QString k = key(e.player);
        if (seen.contains(k))
            continue;
        const auto line = m_linesSince.constFind(k);
        if (line != m_linesSince.constEnd()) {
            // Joined by its line after the list was made: still here, and already said.
            if (*line == players::Change::Kind::Joined)
                entries << e;
        } else if (m_baseline) {
            logChange(false, e.player.id, e.player.name, now);
        }
    }
    m_linesSince.clear();
    // Only a list read on this connection is compared with the next one.
    m_baseline = m_live;
    m_lastRead = now;
    m_model->setEntries(entries);
    publish();
    emit listRead(int(entries.size()), now);
}

void TPagePlayers::takeChange(const players::Change &change)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString k = key(players::Player{change.id, change.name, {}});
    const auto earlier = m_linesSince.constFind(k);
    // Has to be read before the insert, which overwrites the earlier entry and may invalidate the
    // iterator.
    const bool saidGone = earlier != m_linesSince.constEnd() && *earlier == players::Change::Kind::Left;
    m_linesSince.insert(k, change.kind);
    QList<TPlayersModel::Entry> entries = m_model->entries();
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const TPlayersModel::Entry &e) {
        return change.id.isEmpty() ? e.player.name == change.name : e.player.id == change.id;
    });
    if (change.kind == players::Change::Kind::Joined) {
        if (found != entries.end())
            return;   // known already: said when it was first seen
        players::Player p{change.id, change.name, {}};
        // One empty value per column, so the row has as many values as one from a list; the next
        // list fills them.
        for (qsizetype i = 0; i < patterns().columns.size(); ++i)
            p.values << QString();
        entries << TPlayersModel::Entry{p, now};
        logChange(true, change.id, change.name, now);
    } else {
        // Not on the list the tool holds: its leave was said already, or the player was never seen here.
        if (found == entries.end() && (saidGone || m_baseline))
            return;
        QString name = change.name;
        // The name is taken from the entry before erasing it, as a leave line may carry only the
        // id.
        if (found != entries.end()) {
            if (name.isEmpty())
                name = found->player.name;
            entries.erase(found);
        }
        logChange(false, change.id, name, now);
    }
    m_model->setEntries(entries);
    publish();
}

// Counts the model's entries, so it has to follow setEntries.
void TPagePlayers::publish()
{
    m_link->setPlayerCount(int(m_model->entries().size()));
    emit changed();
}

void TPagePlayers::openView()
{
    QWidget *parent = m_link->pageWidget();
    // The name finds a view that is already open on the page, which is then brought to the front
    // instead of opening a second one.
    auto *view = parent ? parent->findChild<TPlayersView *>(kViewName, Qt::FindDirectChildrenOnly) : nullptr;
    if (!view) {
        view = new TPlayersView(this, parent);
        view->setObjectName(kViewName);
        view->setAttribute(Qt::WA_DeleteOnClose);
        // The view lives on the page; the players may go first.
        connect(this, &QObject::destroyed, view, [view] { delete view; });
    }
    view->show();
    view->raise();
    view->activateWindow();
}
