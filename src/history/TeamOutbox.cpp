/*
 * Keeps queued records in the SQLite table team_outbox, in the order they were put. put appends a
 * batch and trims the front, peek reads from the front with each row's place, and remove deletes
 * up to a place, so a sender peeks, sends, then removes with the last place it was given. The
 * object holds no connection handle, only the connection's name, under which its methods look the
 * connection up. SQL errors after opening go through fail, which turns them into a DbError with
 * the file's path in front.
 */
#include "history/TeamOutbox.h"

#include "history/HistoryDb.h"
#include "history/HistoryDialect.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace history {

namespace {
// Numbers the connections, so that two outboxes in one process never share a name: addDatabase
// would replace the connection already registered under it.
std::atomic<int> g_outboxes{0};

// The driver binds a null text as NULL; the columns take an empty one.
QString text(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

const Dialect &sqlite()
{
    static const Dialect d = Dialect::forDriver(QStringLiteral("QSQLITE"));
    return d;
}
} // namespace

Outbox::Outbox(const QString &path, qint64 maxRows)
    : m_path(path), m_connection(QStringLiteral("team-outbox-%1").arg(++g_outboxes)), m_maxRows(maxRows)
{
    if (!QFileInfo::exists(path)) {
        // Owner-only from its first byte, as the history file: it holds the team's chat.
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        // EEXIST means the file appeared between the check above and this call; it is there, which
        // is all that opening it needs.
        if (fd < 0 && errno != EEXIST)
            throw DbError(errno == ENOSPC ? Failure::Full : Failure::Other,
                          QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        if (fd >= 0)
            ::close(fd);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db.open()) {
            const QSqlError error = db.lastError();
            // The handle must let go of the connection before removeDatabase, which otherwise
            // finds it still in use. The error is copied first, as it is read from that handle.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            throw DbError(sqlite().failureOf(error), path + QStringLiteral(": ") + error.text());
        }
    }
    try {
        exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        // AUTOINCREMENT keeps places from being handed out again, even after the table was
        // emptied: after place 7 comes 8, not 1. A place that peek returned can therefore never
        // name a newer row.
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS team_outbox (place INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "uid TEXT NOT NULL, kind INTEGER NOT NULL, at BIGINT NOT NULL, server TEXT NOT NULL, "
                            "player TEXT NOT NULL, player_id TEXT NOT NULL, text TEXT NOT NULL, how TEXT NOT NULL, "
                            "os_user TEXT NOT NULL, machine TEXT NOT NULL, count INTEGER NOT NULL, "
                            "ends_sessions INTEGER NOT NULL)"));
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is taken down
        // here.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
        throw;
    }
}

Outbox::~Outbox()
{
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

void Outbox::fail(const QSqlError &error) const
{
    throw DbError(sqlite().failureOf(error), m_path + QStringLiteral(": ") + error.text());
}

void Outbox::exec(const QString &statement) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(statement))
        fail(query.lastError());
}

qint64 Outbox::put(const std::vector<Record> &batch)
{
    if (batch.empty())
        return 0;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        fail(db.lastError());
    qint64 gone = 0;
    try {
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("INSERT INTO team_outbox (uid, kind, at, server, player, player_id, text, how, "
                                           "os_user, machine, count, ends_sessions) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
            fail(insert.lastError());
        for (const Record &r : batch) {
            const QVariantList values{text(r.uid), int(r.kind), r.when, text(r.server), text(r.player),
                                      text(r.playerId), text(r.text), text(r.how), text(r.user), text(r.machine),
                                      r.count, int(r.endsSessions)};
            for (int i = 0; i < values.size(); ++i)
                insert.bindValue(i, values[i]);
            if (!insert.exec())
                fail(insert.lastError());
        }
        // Keeps the newest m_maxRows places: with a bound of 10 and a newest place of 12, places 1
        // and 2 go. It shares the transaction with the inserts, so a failure here takes the new
        // rows back too. A batch larger than the bound loses its own first rows.
        QSqlQuery trim(db);
        trim.prepare(QStringLiteral("DELETE FROM team_outbox WHERE place <= (SELECT MAX(place) FROM team_outbox) - ?"));
        trim.addBindValue(m_maxRows);
        if (!trim.exec())
            fail(trim.lastError());
        // Qt reports -1 when the number of rows is not known; that counts as none.
        gone = std::max(0, trim.numRowsAffected());
        if (!db.commit())
            fail(db.lastError());
    } catch (...) {
        // Both queries were local to the try block and are gone by now, so neither holds a
        // statement open during the rollback.
        db.rollback();
        throw;
    }
    return gone;
}

std::vector<std::pair<qint64, Record>> Outbox::peek(int limit) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT place, uid, kind, at, server, player, player_id, text, how, os_user, machine, "
                                 "count, ends_sessions FROM team_outbox ORDER BY place LIMIT ?"));
    query.addBindValue(limit);
    if (!query.exec())
        fail(query.lastError());
    std::vector<std::pair<qint64, Record>> rows;
    while (query.next()) {
        Record r;
        // The indexes follow the SELECT's column list, with place at 0; a new column has to be
        // added there, here and in put.
        r.uid = query.value(1).toString();
        r.kind = Kind(query.value(2).toInt());
        r.when = query.value(3).toLongLong();
        r.server = query.value(4).toString();
        r.player = query.value(5).toString();
        r.playerId = query.value(6).toString();
        r.text = query.value(7).toString();
        r.how = query.value(8).toString();
        r.user = query.value(9).toString();
        r.machine = query.value(10).toString();
        r.count = query.value(11).toInt();
        r.endsSessions = query.value(12).toInt() != 0;
        rows.emplace_back(query.value(0).toLongLong(), std::move(r));
    }
    return rows;
}

// Deletes the whole front of the queue, not a single row. Rows put since the peek have higher
// places and stay.
void Outbox::remove(qint64 place)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM team_outbox WHERE place <= ?"));
    query.addBindValue(place);
    if (!query.exec())
        fail(query.lastError());
}

qint64 Outbox::size() const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM team_outbox")) || !query.next())
        fail(query.lastError());
    return query.value(0).toLongLong();
}

} // namespace history
