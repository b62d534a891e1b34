// The writer's part for a team's database: every batch goes to the outbox on disk first, then from
// there to the database, and leaves the outbox only once the database has it. A lost connection, a
// restart of the server or the end of the run loses nothing; a batch sent twice (the answer lost after
// the commit) adds nothing, as each row carries the id it was recorded with.

#include "history/HistoryDb.h"
#include "history/HistoryWriter.h"
#include "history/TeamOutbox.h"
#include "history/TeamConnection.h"

#include <QTimer>

namespace history {

namespace {
constexpr int kSendBatch = 2000;
// Kinds of trouble besides the database's own failures.
constexpr int kLocalFile = 100;   // + the file's failure
constexpr int kQueueFull = 200;
constexpr int kRefusedRows = 300;
} // namespace

qint64 Writer::queued() const
{
    try {
        return m_outbox ? m_outbox->size() : 0;
    } catch (const DbError &) {
        return 0;
    }
}

bool Writer::openTeam()
{
    if (!m_outbox) {
        try {
            m_outbox = std::make_unique<Outbox>(m_path, m_outboxRows);
        } catch (const DbError &error) {
            failed(error.text, int(error.failure) + kLocalFile);
            return false;
        }
    }
    if (m_db)
        return true;
    if (!m_passwordLooked) {
        // The credential storage answers on this thread, bounded; the window never waits for it.
        m_passwordLooked = true;
        m_password = m_givenPassword ? *m_givenPassword : team::storedPassword(*m_team);
    }
    try {
        m_db = std::make_unique<Db>(*m_team, m_password, Db::Mode::ReadWrite);
        if (m_db->readOnly()) {
            failed(QStringLiteral("Team-Datenbank von einer neueren Version / Team database made by a later version: ")
                   + m_team->key());
            return false;
        }
        return true;
    } catch (const DbError &error) {
        // A refused password may have been stored anew meanwhile: looked up again on the next try.
        if (error.failure == Failure::Refused)
            m_passwordLooked = false;
        failed(error.text, int(error.failure));
        return false;
    }
}

bool Writer::takeTeam(std::vector<Record> &batch)
{
    if (!m_outbox && !openTeam() && !m_outbox)
        return false;
    try {
        if (!m_waiting.empty()) {
            // What the disk would not take earlier goes first.
            batch.insert(batch.begin(), std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(m_waiting.end()));
            m_waiting.clear();
        }
        const qint64 gone = m_outbox->put(batch);
        if (gone > 0) {
            m_dropped += gone;
            failed(QStringLiteral("Warteschlange für die Team-Datenbank voll, die ältesten Zeilen werden verworfen / "
                                  "Queue for the team database full, the oldest rows are dropped: %1").arg(m_dropped),
                   kQueueFull);
        }
        batch.clear();
        return true;
    } catch (const DbError &error) {
        // The disk is full too: kept in memory, within its bound, until either takes it.
        m_waiting = std::move(batch);
        batch.clear();
        if (m_waiting.size() > kMaxWaiting) {
            const size_t over = m_waiting.size() - kMaxWaiting;
            m_waiting.erase(m_waiting.begin(), m_waiting.begin() + qsizetype(over));
            m_dropped += qint64(over);
        }
        failed(error.text, int(error.failure) + kLocalFile);
        return false;
    }
}

// A row the database refuses for what it holds would hold up every row behind it for good: the oldest
// batch is sent once more row by row, and only the rows refused are dropped, counted and told. False
// when the database failed otherwise meanwhile.
bool Writer::dropRefusedRows()
{
    try {
        const auto rows = m_outbox->peek(kSendBatch);
        qint64 refused = 0;
        QString why;
        for (const auto &[place, record] : rows) {
            try {
                m_db->write({record});
            } catch (const DbError &error) {
                // Only a verdict on the row itself, on a connection still there, drops it.
                if (error.failure != Failure::Other || !m_db->connected())
                    return false;
                ++refused;
                why = error.text;
            }
            m_outbox->remove(place);
        }
        if (refused > 0) {
            m_dropped += refused;
            failed(QStringLiteral("%1 Zeilen abgelehnt und verworfen / %1 rows refused and dropped: %2").arg(refused).arg(why),
                   kRefusedRows);
        }
        return true;
    } catch (const DbError &) {
        return false;
    }
}

bool Writer::sendTeam()
{
    if (!openTeam())
        return false;
    qint64 sent = 0;
    try {
        for (;;) {
            const auto rows = m_outbox->peek(kSendBatch);
            if (rows.empty())
                break;
            std::vector<Record> batch;
            batch.reserve(rows.size());
            for (const auto &row : rows)
                batch.push_back(row.second);
            m_db->write(batch);
            m_outbox->remove(rows.back().first);
            sent += qint64(rows.size());
        }
    } catch (const DbError &error) {
        if (error.failure == Failure::Other && m_db && m_db->connected() && dropRefusedRows())
            return sendTeam();
        if (error.failure != Failure::Full && error.failure != Failure::Locked)
            m_db.reset();   // connected anew on the next try
        if (sent > 0)
            emit written(sent);
        failed(error.text, int(error.failure));
        return false;
    }
    if (sent > 0)
        emit written(sent);
    if (m_troubled) {
        m_troubled = false;
        emit recovered();
    }
    return true;
}

} // namespace history
