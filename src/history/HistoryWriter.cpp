#include "history/HistoryWriter.h"

#include "history/HistoryDb.h"
#include "history/TeamOutbox.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>

namespace history {

namespace {
constexpr size_t kBatch = 5000;   // rows per transaction: long enough to be quick, short enough for readers
}

Writer::Writer(QString path, Bounds bounds) : m_path(std::move(path)), m_bounds(bounds) {}

Writer::Writer(QString path, PostgresAddress team, Bounds bounds, std::optional<QString> password, qint64 outboxRows)
    : m_path(std::move(path)), m_bounds(bounds), m_team(std::move(team)), m_givenPassword(std::move(password)),
      m_outboxRows(outboxRows)
{
}

Writer::~Writer() = default;

void Writer::start()
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(m_bounds.retryMs);
    connect(m_retry, &QTimer::timeout, this, [this] { flush(); });
    m_prune = new QTimer(this);
    m_prune->setInterval(kFirstPruneMs);
    connect(m_prune, &QTimer::timeout, this, [this] {
        m_prune->setInterval(kPruneMs);
        prune();
    });
    m_prune->start();
    if (m_team) {
        // Rows a run before left unsent go first.
        if (openTeam())
            sendTeam();
        return;
    }
    open();
}

bool Writer::open()
{
    if (m_team)
        return openTeam();
    if (m_db)
        return true;
    try {
        m_db = std::make_unique<Db>(m_path, Db::Mode::ReadWrite);
        if (m_db->readOnly())
            failed(QStringLiteral("von einer neueren Version / made by a later version: ") + m_path);
        return !m_db->readOnly();
    } catch (const DbError &error) {
        if (error.failure == Failure::Broken) {
            // Kept aside for whoever wants to look into it; a new file takes the history from now on.
            const QString aside = m_path + QStringLiteral(".broken-")
                                  + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            if (QFile::rename(m_path, aside)) {
                QFile::remove(m_path + QStringLiteral("-wal"));
                QFile::remove(m_path + QStringLiteral("-shm"));
                failed(QStringLiteral("beschädigt, beiseitegelegt als / damaged, set aside as ") + aside);
                m_troubled = false;   // the new file is told about when it works
                try {
                    m_db = std::make_unique<Db>(m_path, Db::Mode::ReadWrite);
                    return true;
                } catch (const DbError &again) {
                    failed(again.text);
                    return false;
                }
            }
        }
        failed(error.text);
        return false;
    }
}

void Writer::failed(const QString &message, int kind)
{
    // A team's database away, then refusing the login once back, is told twice: the operator acts on the second.
    if (!m_troubled || (kind >= 0 && kind != m_troubleKind))
        emit trouble(message);
    if (kind >= 0)
        m_troubleKind = kind;
    m_troubled = true;
    if (m_retry && !m_retry->isActive())
        m_retry->start();
}

void Writer::take(std::vector<Record> batch)
{
    if (m_team) {
        takeTeam(batch);
        if (!m_troubled)
            sendTeam();
        return;
    }
    // A file of a later version is never written: nothing waits for it.
    if (m_db && m_db->readOnly())
        return;
    if (m_waiting.empty())
        m_waiting = std::move(batch);
    else
        m_waiting.insert(m_waiting.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (m_waiting.size() > kMaxWaiting) {
        const size_t over = m_waiting.size() - kMaxWaiting;
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + qsizetype(over));
        m_dropped += qint64(over);
    }
    // While the file fails, the retry comes in its time; a batch does not hammer it.
    if (!m_troubled)
        flush();
}

bool Writer::flush()
{
    if (m_team) {
        if (!m_waiting.empty()) {
            std::vector<Record> none;
            if (!takeTeam(none))
                return false;
        }
        return sendTeam();
    }
    if (m_waiting.empty())
        return true;
    if (!open() || m_db->readOnly())
        return false;
    size_t done = 0;
    try {
        while (done < m_waiting.size()) {
            const size_t end = std::min(m_waiting.size(), done + kBatch);
            m_db->write(std::vector<Record>(m_waiting.begin() + qsizetype(done), m_waiting.begin() + qsizetype(end)));
            done = end;
        }
    } catch (const DbError &error) {
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + qsizetype(done));
        if (error.failure == Failure::Broken)
            m_db.reset();   // opened again, and set aside, on the next try
        // A batch the file refuses again and again for no reason that passes is given up, so that
        // it does not hold back all that comes after it.
        if (error.failure == Failure::Other && ++m_refused >= kMaxRefused) {
            const size_t end = std::min(m_waiting.size(), kBatch);
            m_waiting.erase(m_waiting.begin(), m_waiting.begin() + qsizetype(end));
            m_dropped += qint64(end);
            m_refused = 0;
            m_troubled = false;
            failed(QStringLiteral("%1 Zeilen verworfen / rows dropped: ").arg(end) + error.text);
            return false;
        }
        if (done > 0)
            emit written(qint64(done));
        failed(error.text);
        return false;
    }
    m_waiting.clear();
    m_refused = 0;
    emit written(qint64(done));
    if (m_troubled) {
        m_troubled = false;
        m_troubleKind = -1;
        emit recovered();
    }
    return true;
}

void Writer::prune()
{
    if (!open())
        return;
    try {
        m_db->prune(m_bounds.days, m_bounds.maxBytes, QDateTime::currentMSecsSinceEpoch());
    } catch (const DbError &error) {
        // Pruning that fails for want of space is tried again with the next writes.
        failed(error.text);
    }
}

} // namespace history
