/*
 * Copies the local SQLite history into the team's PostgreSQL database, table by table and in
 * batches. The team's tables are first made or updated through Db; then two connections of its own
 * are opened, one reading the local file and one writing. Rows carry ids or natural keys, and each
 * table's conflict clause decides what happens to a row that is there already, so a copy that
 * broke off can be run again.
 */
#include "history/TeamCopy.h"

#include "history/HistoryDb.h"
#include "history/RowOrigin.h"
#include "history/TeamConnection.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

namespace history {

namespace {

// Rows per transaction: 12,000 rows are committed as 5000, 5000 and 2000. A failure undoes only
// the batch it happens in.
constexpr int kBatch = 5000;

// What a table's rows are copied by: its own columns, whether each row has an id of its own (else its
// key is `conflict`'s), and what a row that is there already changes.
struct Table
{
    QString name;
    QStringList columns;
    bool uid;
    bool who;   // the OS user and the machine that recorded the row
    QString conflict;
};

// The column lists serve both the SELECT and the INSERT, so a value's position is the same on both
// sides. Each conflict clause must name the key its table is unique by.
const QList<Table> &tables()
{
    static const QList<Table> t{
        {QStringLiteral("chat"), {QStringLiteral("at"), QStringLiteral("server"), QStringLiteral("player"), QStringLiteral("text")},
         true, true, QStringLiteral("ON CONFLICT (uid) DO NOTHING")},
        // A session still open when the file was copied before may have ended since.
        {QStringLiteral("sessions"),
         {QStringLiteral("server"), QStringLiteral("player_id"), QStringLiteral("name"), QStringLiteral("joined"), QStringLiteral("left_at")},
         true, true,
         QStringLiteral("ON CONFLICT (uid) DO UPDATE SET left_at = excluded.left_at "
                        "WHERE sessions.left_at IS NULL AND excluded.left_at IS NOT NULL")},
        {QStringLiteral("events"), {QStringLiteral("at"), QStringLiteral("server"), QStringLiteral("what"), QStringLiteral("detail")},
         true, true, QStringLiteral("ON CONFLICT (uid) DO NOTHING")},
        {QStringLiteral("actions"), {QStringLiteral("at"), QStringLiteral("server"), QStringLiteral("what"), QStringLiteral("how")},
         true, true, QStringLiteral("ON CONFLICT (uid) DO NOTHING")},
        // A minute another copy sampled already keeps its sample.
        {QStringLiteral("counts"), {QStringLiteral("server"), QStringLiteral("minute"), QStringLiteral("players"), QStringLiteral("source")},
         false, true, QStringLiteral("ON CONFLICT (server, minute) DO NOTHING")},
        {QStringLiteral("player_names"),
         {QStringLiteral("player_id"), QStringLiteral("name"), QStringLiteral("first_seen"), QStringLiteral("last_seen")}, false, false,
         QStringLiteral("ON CONFLICT (player_id, name) DO UPDATE SET "
                        "first_seen = CASE WHEN excluded.first_seen < player_names.first_seen THEN excluded.first_seen "
                        "ELSE player_names.first_seen END, "
                        "last_seen = CASE WHEN excluded.last_seen > player_names.last_seen THEN excluded.last_seen "
                        "ELSE player_names.last_seen END "
                        "WHERE excluded.first_seen < player_names.first_seen OR excluded.last_seen > player_names.last_seen")},
    };
    return t;
}

// Rows recorded before rows had ids get one from what they hold: the same row copied again gets the same.
const QUuid kOldRows = QUuid::fromString(QStringLiteral("{6f1f9a52-3c57-4d2e-9a43-2b8d1f0c7e15}"));

// Hashes the table, this machine's name and the first `columns` values. The 0x1f between them
// keeps "ab","c" apart from "a","bc", and 0x1e marks NULL so that it differs from an empty text. A
// changed order, separator or namespace would give old rows new ids, and the next copy would
// insert them again.
QString contentId(const QString &table, const QString &machine, const QSqlRecord &row, int columns)
{
    QByteArray name = table.toUtf8();
    name += '\x1f';
    name += machine.toUtf8();
    for (int i = 0; i < columns; ++i) {
        name += '\x1f';
        name += row.value(i).isNull() ? QByteArray("\x1e") : row.value(i).toString().toUtf8();
    }
    return QUuid::createUuidV5(kOldRows, name).toString(QUuid::WithoutBraces);
}

QString text(const QVariant &v)
{
    return v.isNull() ? QStringLiteral("") : v.toString();
}

// Closes and removes the named connection on every way out. Qt wants no QSqlDatabase or QSqlQuery
// of that name alive at removal, so it must be declared before those that use it, and db() hands
// out only short-lived handles.
struct Connection
{
    QString name;
    explicit Connection(QString n) : name(std::move(n)) {}
    ~Connection()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
};

} // namespace

// Returns 0 or 1, with `problem` set on 1 and `rows` written only on 0. After a failure the
// batches committed so far stay in the team's database.
int copyToTeam(const QString &localPath, const PostgresAddress &address, const QString &password, QString *problem,
               qint64 *rows)
{
    if (!QFileInfo(localPath).isFile()) {
        *problem = QStringLiteral("Kein Verlauf / No history: ") + localPath;
        return 1;
    }
    // `team` lives only in this block, so it is gone before the copy opens its own connections.
    try {
        // Makes the team's tables, or brings them up to date, as a running copy would.
        const Db team(address, password, Db::Mode::ReadWrite);
        if (team.readOnly()) {
            *problem = QStringLiteral("Team-Datenbank von einer neueren Version / Team database made by a later version: ")
                       + address.key();
            return 1;
        }
    } catch (const DbError &error) {
        *problem = error.text;
        return 1;
    }

    const Connection source(QStringLiteral("team-copy-source"));
    {
        // The handle is confined to this block, so it is destroyed before `source` removes the
        // connection, on the early return as well.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), source.name);
        db.setDatabaseName(localPath);
        // Read-only, so the copy cannot change the local history; if another process holds a lock
        // on it, SQLite waits up to 5000 ms before giving up.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            *problem = localPath + QStringLiteral(": ") + db.lastError().text();
            return 1;
        }
    }
    const Connection target(QStringLiteral("team-copy-target"));
    if (!team::open(target.name, address, password)) {
        const QSqlError error = target.db().lastError();
        *problem = team::messageOf(team::problemOf(error), address, error);
        return 1;
    }
    const auto failed = [&](const QSqlError &error) {
        *problem = team::messageOf(team::problemOf(error), address, error);
        return 1;
    };

    const QString machine = machineName();
    const QString user = osUserName();
    const QStringList present = source.db().tables();
    qint64 added = 0;
    // A table the local file does not have is skipped and is no error.
    for (const Table &t : tables()) {
        if (!present.contains(t.name))
            continue;
        const QSqlRecord has = source.db().record(t.name);
        QStringList select = t.columns;
        // A column an older file lacks is read as NULL, so the positions stay fixed: the table's
        // own columns, then uid, os_user, machine. For chat with its 4 columns these are at 4, 5
        // and 6.
        for (const QLatin1String extra : {QLatin1String("uid"), QLatin1String("os_user"), QLatin1String("machine")})
            select << (has.contains(extra) ? QString(extra) : QStringLiteral("NULL"));
        QSqlQuery read(source.db());
        // Rows are only walked once, so the driver need not keep those already read; a long
        // history is not held in memory.
        read.setForwardOnly(true);
        if (!read.exec(QStringLiteral("SELECT %1 FROM %2").arg(select.join(QStringLiteral(", ")), t.name))) {
            *problem = localPath + QStringLiteral(": ") + read.lastError().text();
            return 1;
        }

        // Unlike the SELECT, this names only the columns the target table has: counts gets os_user
        // and machine but no uid. The values below must be appended in the same order.
        QStringList columns = t.columns;
        if (t.uid)
            columns << QStringLiteral("uid");
        if (t.who)
            columns << QStringLiteral("os_user") << QStringLiteral("machine");
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        QSqlDatabase db = target.db();
        QSqlQuery write(db);
        // Always one row ahead, so a transaction is begun only when there is a row for it: exactly
        // 5000 rows make one batch, and an empty table none.
        bool more = read.next();
        while (more) {
            if (!db.transaction())
                return failed(db.lastError());
            if (!write.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) %4")
                                   .arg(t.name, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), t.conflict)))
                return failed(write.lastError());
            // After its 5000th row the loop has already fetched the next one. It stays current in
            // `read` and becomes the first row of the next batch.
            for (int n = 0; more && n < kBatch; ++n, more = read.next()) {
                const QSqlRecord row = read.record();
                const int own = int(t.columns.size());
                QVariantList values;
                for (int i = 0; i < own; ++i)
                    values << row.value(i);
                if (t.uid) {
                    const QString uid = text(row.value(own));
                    // The id a row already has is kept, so the team's copy of it can be
                    // recognized; only a row without one gets an id from its content.
                    values << (uid.isEmpty() ? contentId(t.name, machine, row, own) : uid);
                }
                // The local file is this machine's and this user's: rows from before these columns were theirs.
                if (t.who) {
                    const QString by = text(row.value(own + 1));
                    const QString on = text(row.value(own + 2));
                    values << (by.isEmpty() ? user : by) << (on.isEmpty() ? machine : on);
                }
                for (int i = 0; i < values.size(); ++i)
                    write.bindValue(i, values[i]);
                // One refused row undoes its whole batch and ends the copy. The error is taken
                // before the rollback, so the message tells of the insert.
                if (!write.exec()) {
                    const QSqlError error = write.lastError();
                    db.rollback();
                    return failed(error);
                }
                // A row left alone by its conflict clause counts 0, and max() turns the -1 of an
                // unknown count into 0. The player_names rows stay out of the count, as their
                // clause also changes existing rows.
                if (t.name != u"player_names")
                    added += std::max(0, write.numRowsAffected());
            }
            if (!db.commit())
                return failed(db.lastError());
        }
        // next() returns false at the end and on a read error alike; only this check keeps a
        // half-read table from passing for a finished one.
        if (read.lastError().isValid()) {
            *problem = localPath + QStringLiteral(": ") + read.lastError().text();
            return 1;
        }
    }
    if (rows)
        *rows = added;
    return 0;
}

} // namespace history
