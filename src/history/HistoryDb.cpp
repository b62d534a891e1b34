/*
 * Keeps one store of chat, sessions, player counts, events and actions, either in a local SQLite
 * file or in a team's PostgreSQL database, and answers searches over it. Both constructors
 * register a connection under a name of its own and end in setUp(), which probes the store,
 * prepares a new one and brings its tables up to date before any other call runs. From then on
 * each method looks the connection up by that name, and the dialect object supplies the SQL that
 * differs between the engines. Writes and deletions run in transactions that are rolled back and
 * rethrown on an error, and database errors mostly leave through fail() as DbError. Qt ties a
 * connection to the thread that opened it, so a Db has to be used there.
 */
#include "history/HistoryDb.h"

#include "history/RowOrigin.h"
#include "history/TeamConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace history {

namespace {

// Qt keeps connections in one table for the whole process, and adding a name a second time
// replaces the first. Counting up gives each Db a name of its own, "history-1", "history-2" and so
// on, even when two are made on different threads at once.
std::atomic<int> g_connections{0};

// The schema of each version, as the step from the one before makes it. Plain SQL; %KEY% is the
// engine's own increasing key.
QStringList tablesOfVersion1()
{
    // The last statement puts in the one row of schema_version. step() only updates that row, so
    // without it the version would never be recorded and the next open would start again at
    // version 0.
    return {
        QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE chat (id %KEY%, at BIGINT NOT NULL, server TEXT NOT NULL, "
                       "player TEXT NOT NULL, text TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX chat_at ON chat (at)"),
        QStringLiteral("CREATE INDEX chat_server_at ON chat (server, at)"),
        QStringLiteral("CREATE TABLE sessions (id %KEY%, server TEXT NOT NULL, player_id TEXT NOT NULL, "
                       "name TEXT NOT NULL, joined BIGINT NOT NULL, left_at BIGINT)"),
        QStringLiteral("CREATE INDEX sessions_player ON sessions (player_id)"),
        QStringLiteral("CREATE INDEX sessions_joined ON sessions (joined)"),
        QStringLiteral("CREATE TABLE counts (server TEXT NOT NULL, minute BIGINT NOT NULL, players INTEGER NOT NULL, "
                       "source TEXT NOT NULL, PRIMARY KEY (server, minute))"),
        QStringLiteral("CREATE TABLE events (id %KEY%, at BIGINT NOT NULL, server TEXT NOT NULL, "
                       "what TEXT NOT NULL, detail TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX events_at ON events (at)"),
        QStringLiteral("CREATE TABLE actions (id %KEY%, at BIGINT NOT NULL, server TEXT NOT NULL, "
                       "what TEXT NOT NULL, how TEXT NOT NULL, os_user TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX actions_at ON actions (at)"),
        QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"),
    };
}

// Version 2: the names each player used, gathered from the sessions kept so far, the chat's speakers
// indexed, and the chat's words.
QStringList tablesOfVersion2()
{
    // A session still open has no left_at, so its join stands in for the last sighting. Sessions
    // 1000 to 5000 and 9000 to still open, under one name, give first_seen 1000 and last_seen
    // 9000.
    return {
        QStringLiteral("CREATE TABLE player_names (player_id TEXT NOT NULL, name TEXT NOT NULL, "
                       "first_seen BIGINT NOT NULL, last_seen BIGINT NOT NULL, PRIMARY KEY (player_id, name))"),
        QStringLiteral("CREATE INDEX player_names_name ON player_names (name)"),
        QStringLiteral("INSERT INTO player_names (player_id, name, first_seen, last_seen) "
                       "SELECT player_id, name, MIN(joined), MAX(COALESCE(left_at, joined)) FROM sessions "
                       "GROUP BY player_id, name"),
        QStringLiteral("CREATE INDEX chat_player ON chat (player)"),
    };
}

// Version 3: every row's own id, made where it was recorded, so that a row sent twice (to a team's
// database, after a lost answer) is kept once; and the OS user and machine that recorded it.
QStringList tablesOfVersion3()
{
    QStringList statements;
    for (const char *table : {"chat", "sessions", "events", "actions"}) {
        const QString t = QString::fromLatin1(table);
        // The uid column stays nullable on purpose of the index: rows from before this step have
        // no id, and a unique index in both engines lets any number of NULLs stand side by side.
        statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN uid TEXT").arg(t)
                   << QStringLiteral("CREATE UNIQUE INDEX %1_uid ON %1 (uid)").arg(t);
        // actions has had os_user since version 1, and adding a column that exists fails the whole
        // migration.
        if (t != u"actions")
            statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN os_user TEXT NOT NULL DEFAULT ''").arg(t);
        statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN machine TEXT NOT NULL DEFAULT ''").arg(t);
    }
    // counts gets no uid, since its primary key of server and minute already keeps a repeated
    // sample to one row.
    statements << QStringLiteral("ALTER TABLE counts ADD COLUMN os_user TEXT NOT NULL DEFAULT ''")
               << QStringLiteral("ALTER TABLE counts ADD COLUMN machine TEXT NOT NULL DEFAULT ''");
    return statements;
}

// The driver binds a null text as NULL; the columns take an empty one. PostgreSQL's text holds no
// NUL character, which a hostile server may well send: it goes, in both engines alike.
QString text(const QString &s)
{
    // A null QString and an empty one compare equal in Qt but bind differently, so the null case
    // is replaced by a literal that is empty and not null. The NOT NULL columns would refuse the
    // other.
    if (s.isNull())
        return QStringLiteral("");
    return s.contains(QChar(0)) ? QString(s).remove(QChar(0)) : s;
}

// Three gives "?, ?, ?" for an IN list. Zero gives an empty text, and PostgreSQL rejects "IN ()",
// so a list that may be empty has to be checked before its condition is added.
QString placeholders(qsizetype n)
{
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// A query text with its values, built up piece by piece.
struct Sql
{
    // Text and values must grow together: binding is by position, so the nth question mark takes
    // the nth value. Adding a condition and its values in one add() call keeps the two in step.
    QString text;
    QVariantList values;
    void add(const QString &piece, const QVariantList &more = {})
    {
        text += piece;
        values += more;
    }
};

QVariantList variants(const QStringList &list)
{
    // Keeps the order of the list, one value for each mark that placeholders() makes for the same
    // list.
    QVariantList out;
    for (const QString &s : list)
        out << s;
    return out;
}

// Makes a "contains" pattern in which the user's own % and _ are plain characters: 50%_a becomes
// %50\%\_a%. It only works in a condition that also says ESCAPE '\'.
QString likePattern(const QString &word)
{
    QString escaped = word;
    // The backslash goes first. Done last, it would double the backslashes just put before % and
    // _, and those would be wildcards again.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_', QStringLiteral("\\_"));
    return u'%' + escaped + u'%';
}

} // namespace

// Opens at the newest schema this build knows; the constructor with a target exists so that
// createAtVersion() can stop earlier.
Db::Db(const QString &path, Mode mode) : Db(path, mode, kVersion) {}

// For a team database m_path holds the address's key and serves as the label in messages, not as a
// file name. m_team being set is what makes fail() word its errors for a server instead of a file.
Db::Db(const PostgresAddress &address, const QString &password, Mode mode)
    : m_path(address.key()), m_connection(QStringLiteral("history-%1").arg(++g_connections)),
      m_dialect(Dialect::forDriver(QStringLiteral("QPSQL"))), m_readOnly(mode == Mode::ReadOnly), m_team(address)
{
    if (!team::open(m_connection, address, password)) {
        // The error is copied out before the connection is removed, since it is read from that
        // connection. The removal has to happen here: the destructor does not run for an object
        // whose constructor throws.
        const QSqlError error = QSqlDatabase::database(m_connection, false).lastError();
        QSqlDatabase::removeDatabase(m_connection);
        throw DbError(m_dialect.failureOf(error), team::messageOf(team::problemOf(error), address, error));
    }
    setUp();
}

Db::Db(const QString &path, Mode mode, int target)
    : m_target(target), m_path(path), m_connection(QStringLiteral("history-%1").arg(++g_connections)),
      m_dialect(Dialect::forDriver(QStringLiteral("QSQLITE"))), m_readOnly(mode == Mode::ReadOnly)
{
    // Reading must not bring a file into being, so a missing one is an error here, while
    // read-write mode creates it.
    if (m_readOnly) {
        if (!QFileInfo::exists(path))
            throw DbError(Failure::Other, QStringLiteral("Kein Verlauf / No history: ") + path);
    } else if (!QFileInfo::exists(path)) {
        // Owner-only from its first byte; the engine gives its journal files the same permissions.
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        // EEXIST means that another process made the file between the check and the open, which is
        // fine: the engine opens that one. Other errors end here, with a full disk told apart so
        // that the caller can react to it.
        if (fd < 0 && errno != EEXIST)
            throw DbError(errno == ENOSPC ? Failure::Full : Failure::Other,
                          QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        if (fd >= 0)
            ::close(fd);
    }
    {
        // The inner block ends the life of this handle before setUp(), which may remove the
        // connection. Qt wants no handle left when a connection is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect.driverName(), m_connection);
        db.setDatabaseName(path);
        // When another process holds the lock, the engine keeps trying for up to 2000 ms before a
        // statement fails as busy.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000");
        if (m_readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            // Copy the error, let go of the handle, remove the connection: in another order the
            // error would be lost or the connection removed while still held.
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            throw DbError(m_dialect.failureOf(error), path + QStringLiteral(": ") + error.text());
        }
    }
    setUp();
}

void Db::setUp()
{
    try {
        // The first read shows a file that is no database.
        exec(m_dialect.probeStatement());
        // Has to be asked before migrate(), which makes the first tables. The statements for a new
        // store run only while there is none, ahead of the ones that run at each open.
        const bool empty = QSqlDatabase::database(m_connection, false).tables().isEmpty();
        if (empty && !m_readOnly)
            for (const QString &statement : m_dialect.newStoreStatements())
                exec(statement);
        for (const QString &statement : m_dialect.openStatements(m_readOnly))
            exec(statement);
        migrate();
    } catch (...) {
        // Reached from a constructor, so ~Db will not run and the connection must be closed and
        // removed here. The temporary handle is gone by the end of its statement, before the
        // removal.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
        throw;
    }
}

Db::~Db()
{
    {
        // The block lets the handle go out of scope before removeDatabase(), which warns and
        // leaves queries unusable if a handle still exists.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Both paths throw, so callers go on after a failed check as if it had ended the function. The
// failure kind comes from the dialect, which reads the engine's error; `what` is left out for a
// team database, whose message is built from its address.
void Db::fail(const QString &what, const QSqlError &error) const
{
    if (m_team)
        throw DbError(m_dialect.failureOf(error), team::messageOf(team::problemOf(error), *m_team, error));
    throw DbError(m_dialect.failureOf(error), what + QStringLiteral(": ") + error.text());
}

void Db::exec(const QString &statement) const
{
    // The false keeps the lookup from opening a closed connection again behind the caller's back;
    // the statement then fails and is reported.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    QString text = statement;
    // Each table statement names its key column as %KEY% and gets the engine's wording here. A
    // statement without the mark passes unchanged.
    text.replace(QStringLiteral("%KEY%"), m_dialect.keyColumn());
    if (!query.exec(text))
        fail(m_path, query.lastError());
    // Some statements do their work a step at a time (giving pages back does): to the end.
    while (query.next()) {
    }
}

// The transaction's statements as plain SQL: the toolkit's own calls drop the engine's error code,
// and a full disk must be told from a broken file.
void Db::begin() const
{
    exec(QStringLiteral("BEGIN"));
}

void Db::commit() const
{
    exec(QStringLiteral("COMMIT"));
}

void Db::rollback() const
{
    // The result is ignored on purpose of the callers: they are handling an earlier error, and
    // that one must reach the top. A ROLLBACK with no transaction open fails here without effect.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.exec(QStringLiteral("ROLLBACK"));
}

bool Db::connected() const
{
    // Asks the handle for its state and sends no query.
    return QSqlDatabase::database(m_connection, false).isOpen();
}

int Db::version() const
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // A store without this table is new and counts as version 0, which makes migrate() begin with
    // the first step. MAX over an empty table gives NULL, which also reads as 0.
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")))
        fail(m_path, query.lastError());
    return query.next() ? query.value(0).toInt() : 0;
}

void Db::migrate()
{
    // This first look is taken outside a transaction, so that opening a store that is up to date
    // takes no migration lock.
    const int found = version();
    if (found > kVersion) {
        // Made by a later release: read what it can, never change it.
        m_readOnly = true;
        return;
    }
    // A store opened for reading keeps its older schema, since the steps would write to it.
    if (found >= m_target || m_readOnly)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // All steps or none: a run killed midway finds the file as it was.
    begin();
    try {
        for (const QString &statement : m_dialect.migrationLockStatements())
            exec(statement);
        // Another copy on the same team database may have brought it up to date while this one waited.
        const int now = m_dialect.migrationLockStatements().isEmpty() ? found : version();
        // The version can also have passed this build's own while the lock was awaited. Nothing
        // was changed yet, so the transaction is dropped and the store is treated like one found
        // newer at the start.
        if (now > kVersion) {
            rollback();
            m_readOnly = true;
            return;
        }
        // Each step builds on the tables of the one before. A new store with a target of 3 runs
        // step(0), step(1) and step(2); if another copy already reached 3, the loop does nothing
        // and the commit just ends the transaction.
        for (int from = now; from < m_target; ++from)
            step(from);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void Db::step(int from)
{
    // `from` is the version the store has, so 0 selects the tables of version 1. The full-text
    // statements belong to the second step, because they need the chat table made in the first.
    QStringList statements;
    if (from == 0)
        statements = tablesOfVersion1();
    else if (from == 1)
        statements = tablesOfVersion2() + m_dialect.fullTextStatements();
    else if (from == 2)
        statements = tablesOfVersion3();
    for (const QString &statement : statements)
        exec(statement);
    // Written in the same transaction as the tables, so the recorded version and the schema cannot
    // part. A new step needs its own branch above, or only the number would change.
    exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(from + 1));
}

void Db::createAtVersion(const QString &path, int version)
{
    // The object is made for its constructor's work alone and closes the file when it goes out of
    // scope. The clamp turns a version of 0 or less into 1 and one too high into the newest.
    Db db(path, Mode::ReadWrite, std::clamp(version, 1, kVersion));
}

void Db::write(const std::vector<Record> &batch)
{
    // One call is one transaction: either the whole batch is kept or none of it. After an error a
    // caller can hand over the same batch again, and rows with a uid that did get through the
    // first time are skipped.
    if (m_readOnly)
        throw DbError(Failure::Other, QStringLiteral("Verlauf nur lesbar / History is read-only: ") + m_path);
    if (batch.empty())
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    begin();
    try {
        // Prepared once and run for each record of the batch. They live inside the try, so they
        // are destroyed before the catch block sends its ROLLBACK.
        QSqlQuery chat(db), joined(db), name(db), left(db), leftName(db), count(db), event(db), ended(db), action(db);
        const auto prepare = [this](QSqlQuery &query, const QString &text) {
            if (!query.prepare(text))
                fail(m_path, query.lastError());
        };
        // A row already there (sent before, its answer lost) stays as it is.
        prepare(chat, QStringLiteral("INSERT INTO chat (at, server, player, text, uid, os_user, machine) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING"));
        prepare(joined, QStringLiteral("INSERT INTO sessions (server, player_id, name, joined, uid, os_user, machine) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING"));
        // For a name already known to this id only last_seen changes; first_seen keeps the value
        // of the first insert.
        prepare(name, m_dialect.upsert(QStringLiteral("INSERT INTO player_names (player_id, name, first_seen, last_seen) "
                                                      "VALUES (?, ?, ?, ?)"),
                                       QStringLiteral("player_id, name"), QStringLiteral("last_seen = excluded.last_seen")));
        // The left_at IS NULL condition leaves sessions that ended earlier with their own times. A
        // leave with no open session changes no row and is no error.
        prepare(left, QStringLiteral("UPDATE sessions SET left_at = ? WHERE server = ? AND player_id = ? AND left_at IS NULL"));
        // The time is bound twice, once to store and once to compare, so a record that arrives
        // late cannot move last_seen back.
        prepare(leftName, QStringLiteral("UPDATE player_names SET last_seen = ? WHERE player_id = ? AND last_seen < ?"));
        // A second sample within the same minute replaces the first, along with who recorded it.
        prepare(count, m_dialect.upsert(QStringLiteral("INSERT INTO counts (server, minute, players, source, os_user, machine) "
                                                       "VALUES (?, ?, ?, ?, ?, ?)"),
                                        QStringLiteral("server, minute"),
                                        QStringLiteral("players = excluded.players, source = excluded.source, "
                                                       "os_user = excluded.os_user, machine = excluded.machine")));
        prepare(event, QStringLiteral("INSERT INTO events (at, server, what, detail, uid, os_user, machine) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING"));
        // Only the sessions this machine saw: in a team's database another copy may still see them on.
        prepare(ended, QStringLiteral("UPDATE sessions SET left_at = ? WHERE server = ? AND left_at IS NULL "
                                      "AND (machine = ? OR machine = '')"));
        // The column order differs from the other inserts: os_user comes before uid. The values in
        // the Action case below follow this order, and both must change together.
        prepare(action, QStringLiteral("INSERT INTO actions (at, server, what, how, os_user, uid, machine) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (uid) DO NOTHING"));
        // Binds by position, so the list must match the question marks of the prepared text in
        // number and order. Bindings are overwritten on each run, which lets one statement serve
        // many records.
        const auto run = [this](QSqlQuery &query, const QVariantList &values) {
            for (int i = 0; i < values.size(); ++i) {
                // A text never read (a null one) is kept as an empty text, not as no value.
                if (values[i].typeId() == QMetaType::QString && values[i].toString().isNull())
                    query.bindValue(i, QStringLiteral(""));
                else
                    query.bindValue(i, values[i]);
            }
            if (!query.exec())
                fail(m_path, query.lastError());
        };
        for (const Record &r : batch) {
            // A player without an id is filed under the name, so that joins and leaves still find
            // each other.
            const QString id = text(r.playerId.isEmpty() ? r.player : r.playerId);
            // A row handed over without an id (a test, an import) gets one here.
            const QString uid = r.uid.isEmpty() ? newRowId(r.when) : r.uid;
            // Cleaned once for use in several cases. Rows from before version 3 carry an empty
            // machine, which the `ended` statement accepts next to this one, so their open
            // sessions can still be closed.
            const QString user = text(r.user), machine = text(r.machine);
            switch (r.kind) {
            case Kind::Chat:
                run(chat, {r.when, text(r.server), text(r.player), text(r.text), uid, user, machine});
                break;
            case Kind::Joined:
                run(joined, {text(r.server), id, text(r.player), r.when, uid, user, machine});
                run(name, {id, r.player, r.when, r.when});
                break;
            case Kind::Left:
                // The session is closed first, then the names of the same id are marked as seen at
                // that moment.
                run(left, {r.when, r.server, id});
                run(leftName, {r.when, id, r.when});
                break;
            case Kind::Count:
                // Rounds down to the start of the minute in milliseconds, which is half of the
                // table's key: 125000 % 60000 is 5000, so the sample is filed under 120000.
                run(count, {text(r.server), r.when - r.when % 60000, r.count, text(r.how), user, machine});
                break;
            case Kind::Event:
                run(event, {r.when, text(r.server), text(r.text), text(r.how), uid, user, machine});
                // Whoever was on when the connection ended was last seen then.
                if (r.endsSessions)
                    run(ended, {r.when, text(r.server), machine});
                break;
            case Kind::Action:
                run(action, {r.when, text(r.server), text(r.text), text(r.how), user, uid, machine});
                break;
            }
        }
        // Inside the try, so that a commit that fails, on a full disk for instance, is rolled back
        // and reported like a failed insert.
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

qint64 Db::usedBytes() const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // fail() also covers a query that ran but gave no row, so a size is never made up.
    if (!query.exec(m_dialect.usedBytesQuery()) || !query.next())
        fail(m_path, query.lastError());
    return query.value(0).toLongLong();
}

// Works in two stages, first by age and then by size, and returns the number of rows deleted. Zero
// for `days` or `maxBytes` switches that stage off. Each cut is a transaction of its own, so an
// error in a later one leaves the earlier deletions in place.
qint64 Db::prune(int days, qint64 maxBytes, qint64 now)
{
    if (m_readOnly)
        return 0;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    qint64 gone = 0;
    // Deletes what is strictly older than the cut from all six tables at once. A session is judged
    // by its end, or by its join while it has none.
    const auto before = [&](qint64 cut) {
        const QStringList statements{
            QStringLiteral("DELETE FROM chat WHERE at < ?"),
            QStringLiteral("DELETE FROM sessions WHERE COALESCE(left_at, joined) < ?"),
            QStringLiteral("DELETE FROM player_names WHERE last_seen < ?"),
            QStringLiteral("DELETE FROM counts WHERE minute < ?"),
            QStringLiteral("DELETE FROM events WHERE at < ?"),
            QStringLiteral("DELETE FROM actions WHERE at < ?"),
        };
        begin();
        try {
            for (const QString &statement : statements) {
                QSqlQuery query(db);
                query.prepare(statement);
                query.addBindValue(cut);
                if (!query.exec())
                    fail(m_path, query.lastError());
                // Qt reports -1 when the number of rows is not known, and that must not lower the
                // sum.
                gone += std::max(0, query.numRowsAffected());
            }
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    };
    // Run after the deletions are committed, because usedBytes() is compared again right
    // afterwards.
    const auto compact = [&] {
        for (const QString &statement : m_dialect.compactStatements())
            exec(statement);
    };
    // The cast comes first to keep the product in 64 bits: 30 days are 2592000000 ms, more than a
    // 32-bit int holds.
    if (days > 0)
        before(now - qint64(days) * 24 * 3600 * 1000);
    if (gone > 0)
        compact();
    // Ends when the size fits, when no dated row is left, or when a round deletes nothing. A
    // dialect that does not prune by size skips it altogether.
    while (maxBytes > 0 && m_dialect.prunesBySize() && usedBytes() > maxBytes) {
        QSqlQuery span(db);
        // Finds the oldest and newest time over the five dated tables. An empty table gives NULL,
        // which the outer MIN and MAX pass over; only if all are empty is the result NULL.
        if (!span.exec(QStringLiteral("SELECT MIN(t), MAX(t) FROM (SELECT MIN(at) AS t FROM chat UNION ALL SELECT MAX(at) FROM chat "
                                      "UNION ALL SELECT MIN(joined) FROM sessions UNION ALL SELECT MAX(joined) FROM sessions "
                                      "UNION ALL SELECT MIN(minute) FROM counts UNION ALL SELECT MAX(minute) FROM counts "
                                      "UNION ALL SELECT MIN(at) FROM events UNION ALL SELECT MAX(at) FROM events "
                                      "UNION ALL SELECT MIN(at) FROM actions UNION ALL SELECT MAX(at) FROM actions) spans"))
            || !span.next())
            fail(m_path, span.lastError());
        if (span.value(0).isNull())
            break;
        const qint64 first = span.value(0).toLongLong();
        const qint64 last = span.value(1).toLongLong();
        // With times from 1000 to 101000 the cut is 1000 + 10000 = 11000. From 5 to 8 the tenth
        // rounds to 0 and is raised to 1, so the cut is 6 and the oldest row still goes.
        const qint64 goneBefore = gone;
        // The oldest tenth of the time kept; the newest row stays.
        before(std::min(last, first + std::max<qint64>(1, (last - first) / 10)));
        // With a single time left the cut equals it, nothing is older, and without this check the
        // loop would not end while the size stays above the limit.
        if (gone == goneBefore)
            break;
        compact();
    }
    if (gone > 0) {
        QSqlQuery free(db);
        if (!free.exec(m_dialect.freeSpaceQuery()) || !free.next())
            fail(m_path, free.lastError());
        const qint64 pages = free.value(0).toLongLong();
        // Replacing the query ends the finished read, so that it is not still open on this
        // connection while the reclaim statements run.
        free = QSqlQuery();
        try {
            for (const QString &statement : m_dialect.reclaimStatements(pages))
                exec(statement);
        } catch (...) {
            // Ends a transaction that the reclaim statements may have opened; if there is none,
            // the ROLLBACK has no effect.
            rollback();
            throw;
        }
    }
    return gone;
}

namespace {

// The ids of the player named or numbered `who`, and every name they used.
void resolvePlayer(const QSqlDatabase &db, const QString &who, QStringList &ids, QStringList &names)
{
    ids.clear();
    // The name as typed is the starting answer and stays if no id is found or the lookup fails,
    // since errors here are not raised. Callers then still search by that one name.
    names = QStringList{who};
    if (who.isEmpty())
        return;
    // Someone never seen to join is found by the name as typed.
    QSqlQuery query(db);
    // An id must match exactly, a name in any case. Two players who used the same name both match,
    // so several ids can come back.
    query.prepare(QStringLiteral("SELECT DISTINCT player_id FROM player_names WHERE player_id = ? OR LOWER(name) = LOWER(?)"));
    query.addBindValue(who);
    query.addBindValue(who);
    if (query.exec())
        while (query.next())
            ids << query.value(0).toString();
    if (ids.isEmpty())
        return;
    // Widens the search from one name to all of them: if id 7 was "Bob" and is now "Rob", asking
    // for Bob gives the names Rob and Bob, latest first. A name shared by two ids is listed once.
    QSqlQuery used(db);
    used.prepare(QStringLiteral("SELECT name FROM player_names WHERE player_id IN (%1) ORDER BY last_seen DESC, first_seen DESC")
                     .arg(placeholders(ids.size())));
    for (const QString &id : ids)
        used.addBindValue(id);
    names.clear();
    if (used.exec())
        while (used.next())
            if (!names.contains(used.value(0).toString()))
                names << used.value(0).toString();
}

} // namespace

// A word found in many lines must not cost every line it is in: the matches are read from the highest
// id down, where the newest rows are, until `take` of them pass the other conditions. Those are the
// newest matches as long as no row below them is newer than the last of them, which is checked (a
// clock set back writes such rows); then the search needs no row below the lowest id read.
// Nothing, where that is not shown within 32 pages' worth of matches, or where fewer than one match
// in 32 passes the other conditions: every match is gathered.
std::optional<qint64> Db::chatWordsFloor(const Query &q, const QStringList &names, const QString &match, int take) const
{
    // A dialect without such a query, or a request for no rows, gets no floor, and search() uses
    // the plain word condition.
    const QString newest = m_dialect.newestChatWordsQuery();
    if (newest.isEmpty() || take <= 0)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // These conditions are put in at %ROW% inside the dialect's query. They repeat those search()
    // sets for chat and must stay the same, or the floor would be worked out for other rows than
    // the search returns.
    Sql row;
    if (q.since > 0)
        row.add(QStringLiteral(" AND c.at >= ?"), {q.since});
    if (q.until > 0)
        row.add(QStringLiteral(" AND c.at < ?"), {q.until});
    if (!q.servers.isEmpty())
        row.add(QStringLiteral(" AND c.server IN (") + placeholders(q.servers.size()) + u')', variants(q.servers));
    if (!q.player.isEmpty())
        row.add(QStringLiteral(" AND c.player IN (") + placeholders(names.size()) + u')', variants(names));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QString(newest).replace(QStringLiteral("%ROW%"), row.text)))
        fail(m_path, query.lastError());

    // Matches newer than the page (those of the pages above it) are read past, up to a bound of their own.
    const qint64 most = std::max<qint64>(qint64(take) * 32, 16384);
    // For a take of 100 the bounds are 16384 matches considered and 131072 read; for 1000 they are
    // 32000 and 256000.
    const qint64 mostRead = most * 8;
    // Starts above every id, so the first round is not limited. Each later round continues under
    // the lowest id read so far.
    qint64 below = std::numeric_limits<qint64>::max();
    qint64 read = 0, considered = 0;
    qint64 chunk = std::max(take * 2, 256);
    std::vector<qint64> times;   // of the matches passing the other conditions
    // With a take of 100, one passing match among the first 256 stops the reading, as 1 * 16384 is
    // less than 100 * 256 = 25600. Two passing matches give 32768, and the next round reads twice
    // as many.
    while (considered < most && read < mostRead) {
        chunk = std::min({chunk, most, mostRead - read});
        // The row conditions stand first in the query, so their values are bound before the match,
        // the id and the count. All are bound anew each round.
        for (const QVariant &value : row.values)
            query.addBindValue(value);
        query.addBindValue(match);
        query.addBindValue(below);
        query.addBindValue(chunk);
        if (!query.exec())
            fail(m_path, query.lastError());
        qint64 got = 0;
        while (query.next()) {
            ++got;
            below = std::min(below, query.value(0).toLongLong());
            // A match at or past q.until belongs to a page already shown. It counts as read but
            // not as considered, so paging far back does not use up the smaller bound.
            const bool above = q.until > 0 && !query.value(1).isNull() && query.value(1).toLongLong() >= q.until;
            if (!above)
                ++considered;
            // The third column is NULL for a match that fails the other conditions, so only
            // passing ones give a time.
            if (!query.value(2).isNull())
                times.push_back(query.value(1).toLongLong());
        }
        query.finish();
        read += got;
        if (got < chunk)
            return below;   // every match read
        if (qint64(times.size()) >= take) {
            // Puts the take-th newest time in its place without sorting the rest: for a take of 3
            // and times 50, 90, 70, 80 it is 70. The query below then asks whether a row under the
            // lowest id read is newer than that; if so, the floor would hide it and none is given.
            std::nth_element(times.begin(), times.begin() + (take - 1), times.end(), std::greater<>());
            QSqlQuery older(db);
            older.setForwardOnly(true);
            older.prepare(m_dialect.olderChatNewerThanQuery());
            older.addBindValue(times[size_t(take - 1)]);
            older.addBindValue(below);
            if (!older.exec())
                fail(m_path, older.lastError());
            return older.next() ? std::nullopt : std::optional<qint64>(below);
        }
        // Too few pass the other conditions to find a page within the bound: no use reading on.
        if (qint64(times.size()) * most < qint64(take) * considered)
            return std::nullopt;
        chunk *= 2;
    }
    return std::nullopt;
}

std::vector<Row> Db::search(const Query &q, int limit, int offset) const
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QStringList ids, names;
    resolvePlayer(db, q.player, ids, names);
    // The chat is searched through the dialect's full-text match, the other kinds by LIKE on each
    // single word.
    const QString match = m_dialect.matchArgument(q.words);
    const QStringList words = q.words.split(u' ', Qt::SkipEmptyParts);
    // Each kind is cut to its own newest rows before the merge, and the whole page may come from
    // one of them. For a limit of 50 at offset 100, each part must bring 150.
    const int take = limit + offset;

    // The lower time bound is included and the upper one is not; next() relies on that. Zero, or
    // an empty server list, means no condition.
    const auto common = [&](Sql &sql, const QString &at, const QString &server) {
        if (q.since > 0)
            sql.add(QStringLiteral(" AND ") + at + QStringLiteral(" >= ?"), {q.since});
        if (q.until > 0)
            sql.add(QStringLiteral(" AND ") + at + QStringLiteral(" < ?"), {q.until});
        if (!q.servers.isEmpty())
            sql.add(QStringLiteral(" AND ") + server + QStringLiteral(" IN (") + placeholders(q.servers.size()) + u')',
                    variants(q.servers));
    };
    // Each word must occur somewhere in the column, in any order. Without words nothing is added
    // and all rows pass.
    const auto likeAll = [&](Sql &sql, const QString &column) {
        for (const QString &word : words)
            sql.add(QStringLiteral(" AND ") + column + u' ' + m_dialect.likeOperator() + QStringLiteral(" ? ESCAPE '\\'"),
                    {likePattern(word)});
    };
    const auto likeAny = [&](Sql &sql, const QString &column, const QStringList &terms) {
        QStringList ors;
        QVariantList values;
        for (const QString &term : terms) {
            ors << column + u' ' + m_dialect.likeOperator() + QStringLiteral(" ? ESCAPE '\\'");
            values << likePattern(term);
        }
        sql.add(QStringLiteral(" AND (") + ors.join(QStringLiteral(" OR ")) + u')', values);
    };
    // Closes the parenthesis each part opens with "SELECT * FROM (". The wrapping is needed
    // because SQLite takes no ORDER BY or LIMIT directly on a member of a UNION. The blank at the
    // end separates it from the part's name.
    const auto tail = [&](Sql &sql, const QString &at) {
        sql.add(QStringLiteral(" ORDER BY ") + at + QStringLiteral(" DESC, id DESC LIMIT ?) "), {take});
    };

    QList<Sql> parts;
    // If words were typed but the dialect makes no match of them, the chat is left out. Without
    // this check the search would return every line instead of none.
    if (q.kinds & Query::Chat && (q.words.trimmed().isEmpty() || !match.isEmpty())) {
        Sql sql;
        // All parts give the same eight columns in the same order, as UNION ALL goes by position.
        // "1 = 1" lets each later condition begin with AND.
        sql.add(QStringLiteral("SELECT * FROM (SELECT at, server, 'chat' AS kind, player, text, '' AS how, '' AS who, id "
                               "FROM chat WHERE 1 = 1"));
        common(sql, QStringLiteral("at"), QStringLiteral("server"));
        if (!match.isEmpty()) {
            const std::optional<qint64> floor = chatWordsFloor(q, names, match, take);
            sql.add(QStringLiteral(" AND ") + m_dialect.chatWordsCondition(floor.has_value()),
                    floor ? QVariantList{match, *floor} : QVariantList{match});
        }
        if (!q.player.isEmpty())
            sql.add(QStringLiteral(" AND player IN (") + placeholders(names.size()) + u')', variants(names));
        tail(sql, QStringLiteral("at"));
        parts << sql;
    }
    if (q.kinds & Query::Joins) {
        // One session can give two rows, a join at its start and a leave at its end. While it is
        // open, left_at is NULL and only the join appears.
        for (const bool joins : {true, false}) {
            const QString at = joins ? QStringLiteral("joined") : QStringLiteral("left_at");
            Sql sql;
            sql.add(QStringLiteral("SELECT * FROM (SELECT ") + at + QStringLiteral(" AS at, server, '")
                    + (joins ? QStringLiteral("join") : QStringLiteral("leave"))
                    + QStringLiteral("' AS kind, name AS player, player_id AS text, '' AS how, '' AS who, id FROM sessions WHERE ")
                    + at + QStringLiteral(" IS NOT NULL"));
            common(sql, at, QStringLiteral("server"));
            likeAll(sql, QStringLiteral("name"));
            if (!q.player.isEmpty()) {
                // The typed text is added to the ids, hence the + 1: the list is then never empty,
                // and an id that player_names does not know is still found in the sessions.
                sql.add(QStringLiteral(" AND (player_id IN (") + placeholders(ids.size() + 1) + QStringLiteral(") OR name IN (")
                            + placeholders(names.size()) + QStringLiteral("))"),
                        variants(ids + QStringList{q.player}) + variants(names));
            }
            tail(sql, at);
            parts << sql;
        }
    }
    if (q.kinds & Query::Actions) {
        Sql sql;
        sql.add(QStringLiteral("SELECT * FROM (SELECT at, server, 'action' AS kind, '' AS player, what AS text, how, os_user AS who, id "
                               "FROM actions WHERE 1 = 1"));
        common(sql, QStringLiteral("at"), QStringLiteral("server"));
        likeAll(sql, QStringLiteral("what"));
        // Actions have no player column, so a player is looked for inside the action's text, under
        // any known name or id.
        if (!q.player.isEmpty())
            likeAny(sql, QStringLiteral("what"), names + ids);
        tail(sql, QStringLiteral("at"));
        parts << sql;
    }
    // Events belong to no player, so a search for one leaves them out.
    if (q.kinds & Query::Events && q.player.isEmpty()) {
        Sql sql;
        sql.add(QStringLiteral("SELECT * FROM (SELECT at, server, 'event' AS kind, '' AS player, what AS text, detail AS how, "
                               "'' AS who, id FROM events WHERE 1 = 1"));
        common(sql, QStringLiteral("at"), QStringLiteral("server"));
        likeAll(sql, QStringLiteral("what"));
        tail(sql, QStringLiteral("at"));
        parts << sql;
    }
    std::vector<Row> rows;
    if (parts.isEmpty() || limit <= 0)
        return rows;
    Sql all;
    // Text and values are joined in the same order, which keeps each value at its mark. Every part
    // gets a name of its own, part0, part1 and so on.
    for (qsizetype i = 0; i < parts.size(); ++i)
        all.add((i ? QStringLiteral(" UNION ALL ") : QString()) + parts[i].text + QStringLiteral("AS part%1").arg(i),
                parts[i].values);
    // Rows of the same millisecond in the same order every time: an export pages through them.
    all.add(QStringLiteral(" ORDER BY at DESC, kind, id DESC LIMIT ? OFFSET ?"), {limit, offset});
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(all.text))
        fail(m_path, query.lastError());
    for (const QVariant &value : all.values)
        query.addBindValue(value);
    if (!query.exec())
        fail(m_path, query.lastError());
    while (query.next())
        rows.push_back(Row{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                           query.value(3).toString(), query.value(4).toString(), query.value(5).toString(),
                           query.value(6).toString()});
    return rows;
}

std::vector<Row> Db::next(const Query &query, int limit, Cursor &cursor) const
{
    if (cursor.done)
        return {};
    // Walks the results by moving the upper time bound down instead of raising the offset, so late
    // pages cost no more than early ones and rows recorded meanwhile do not shift them.
    Query page = query;
    if (cursor.until > 0)
        page.until = query.until > 0 ? std::min(query.until, cursor.until) : cursor.until;
    std::vector<Row> rows = search(page, limit, cursor.skip);
    // A page that is not full is the last. If the rows end exactly with a full page, the next call
    // returns an empty one and sets the mark.
    if (int(rows.size()) < limit) {
        cursor.done = true;
        return rows;
    }
    const qint64 last = rows.back().when;
    // Here the skip must grow, not start over: at until 81 and skip 2, a page of three rows at 80
    // makes it 5. Setting it to 3 would return two of them again.
    if (cursor.until > 0 && last == cursor.until - 1) {
        cursor.skip += int(rows.size());   // the whole page was that one millisecond
        return rows;
    }
    int same = 0;
    for (auto it = rows.rbegin(); it != rows.rend() && it->when == last; ++it)
        ++same;
    // The bound excludes its own value, so + 1 keeps the last millisecond in view and the skip
    // passes over its rows already given. A page of 90, 80, 80 gives until 81 and skip 2, and the
    // next page begins with the third row at 80.
    cursor.until = last + 1;
    cursor.skip = same;
    return rows;
}

PlayerRecord Db::player(const QString &nameOrId, int chatLimit) const
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    PlayerRecord record;
    QStringList names;
    resolvePlayer(db, nameOrId, record.ids, names);
    // For a player without a known id this holds just the text that was asked for, and the
    // sessions are skipped.
    record.names = names;
    if (!record.ids.isEmpty()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT server, name, joined, left_at FROM sessions WHERE player_id IN (%1) "
                                     "ORDER BY joined DESC")
                          .arg(placeholders(record.ids.size())));
        for (const QString &id : record.ids)
            query.addBindValue(id);
        if (!query.exec())
            fail(m_path, query.lastError());
        while (query.next()) {
            // An end of 0 stands for a session still open. It does no harm to lastSeen, which
            // takes the largest of the three times and so uses the join.
            PlayerRecord::Session s{query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
                                    query.value(3).isNull() ? 0 : query.value(3).toLongLong()};
            record.lastSeen = std::max({record.lastSeen, s.joined, s.left});
            record.sessions.push_back(s);
        }
    }
    // search() resolves the name again by itself, so chat under all the player's names is
    // included. Its rows come newest first, which is why the front one is enough for lastSeen.
    Query chat;
    chat.player = nameOrId;
    chat.kinds = Query::Chat;
    record.chat = search(chat, chatLimit);
    if (!record.chat.empty())
        record.lastSeen = std::max(record.lastSeen, record.chat.front().when);
    // Actions mention the player but are not done by them, so they leave lastSeen alone.
    Query actions;
    actions.player = nameOrId;
    actions.kinds = Query::Actions;
    record.actions = search(actions, chatLimit);
    return record;
}

std::vector<QStringList> Db::players() const
{
    std::vector<QStringList> rows;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The order keeps all names of one id together, the latest first. The two times are handed on
    // as text, like the id and the name.
    if (!query.exec(QStringLiteral("SELECT player_id, name, first_seen, last_seen FROM player_names ORDER BY player_id, last_seen DESC")))
        fail(m_path, query.lastError());
    while (query.next())
        rows.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString()});
    return rows;
}

std::vector<CountSample> Db::counts(const QString &server, qint64 since, qint64 until) const
{
    std::vector<CountSample> samples;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // A range that includes `since` and leaves out `until`, so ranges that follow each other share
    // no sample. Minutes without a sample are simply absent.
    query.prepare(QStringLiteral("SELECT minute, players FROM counts WHERE server = ? AND minute >= ? AND minute < ? ORDER BY minute"));
    query.addBindValue(server);
    query.addBindValue(since);
    query.addBindValue(until);
    if (!query.exec())
        fail(m_path, query.lastError());
    while (query.next())
        samples.push_back({query.value(0).toLongLong(), query.value(1).toInt()});
    return samples;
}

QStringList Db::servers() const
{
    QStringList names;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // UNION, unlike UNION ALL, drops duplicates, so a server found in several tables is listed
    // once.
    if (!query.exec(QStringLiteral("SELECT server FROM counts UNION SELECT server FROM events UNION SELECT server FROM actions "
                                   "UNION SELECT server FROM sessions ORDER BY 1")))
        fail(m_path, query.lastError());
    while (query.next())
        names << query.value(0).toString();
    return names;
}

} // namespace history
