#pragma once

#include "history/HistoryDialect.h"
#include "history/HistoryRecord.h"
#include "history/PostgresAddress.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace history {

// A failed call on the store, with what it means for the caller.
class DbError : public std::runtime_error
{
public:
    DbError(Failure failure, const QString &message)
        : std::runtime_error(message.toStdString()), failure(failure), text(message) {}
    Failure failure;
    QString text;
};

// What a search asks for. Empty fields ask for everything.
struct Query
{
    enum KindBit { Chat = 1, Joins = 2, Actions = 4, Events = 8, All = 15 };
    QString words;          // in the chat lines (full-text) and the actions' lines
    QStringList servers;
    QString player;         // a name the player used, or their id
    int kinds = All;
    qint64 since = 0;       // ms since the epoch; 0: from the first
    qint64 until = 0;       // 0: to the last
};

// One row of a search's result.
struct Row
{
    qint64 when = 0;
    QString server;
    QString kind;     // "chat", "join", "leave", "action", "event"
    QString player;   // the name, for chat and sessions
    QString text;     // what was said, sent or happened
    QString how;      // for actions: the way it was sent; for events: where to
    QString user;     // for actions: the operator's account
};

// Everything kept of one player.
struct PlayerRecord
{
    struct Session
    {
        QString server;
        QString name;
        qint64 joined = 0;
        qint64 left = 0;   // 0: not seen to leave
    };
    QStringList ids;
    QStringList names;   // every name used, the latest first
    std::vector<Session> sessions;   // newest first
    qint64 lastSeen = 0;
    std::vector<Row> chat;      // newest first
    std::vector<Row> actions;   // lines the operators sent that named them, newest first
};

// Where the next page of a search begins: below `until`, past `skip` rows of its last millisecond.
// Every page costs the same however deep it lies.
struct Cursor
{
    qint64 until = 0;
    int skip = 0;
    bool done = false;
};

struct CountSample
{
    qint64 minute = 0;   // ms since the epoch, on a whole minute
    int players = 0;
};

// The history in one database file: its schema, brought up to date when opened, the writes, the
// searches and the pruning. Plain calls on the calling thread; one object per thread. Every failure
// throws DbError.
class Db
{
public:
    static constexpr int kVersion = 3;
    enum class Mode { ReadWrite, ReadOnly };

    // Opens (and, to write, creates with owner-only permissions) `path` and brings its schema up to
    // kVersion. A read-only store changes nothing, its schema included. A file of a later version is
    // read but never written.
    Db(const QString &path, Mode mode);
    // The same in a team's PostgreSQL database: creates and brings up to date the same schema there.
    // An empty password leaves it to PostgreSQL's password file. Failing to reach it throws Away,
    // a refused login or missing rights Refused.
    Db(const PostgresAddress &address, const QString &password, Mode mode);
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // For tests of the migrations: makes `path` a store of schema `version` (1 … kVersion), no further.
    static void createAtVersion(const QString &path, int version);

    int version() const;
    bool readOnly() const { return m_readOnly; }
    // The file, or the team database's address (without parameters).
    const QString &path() const { return m_path; }
    bool team() const { return m_team.has_value(); }
    // Whether the connection is still there (a server going away closes it).
    bool connected() const;

    // All of `batch` in one transaction, or none of it.
    void write(const std::vector<Record> &batch);

    // Rows older than `days` before `now` go; then, while the store takes more than `maxBytes`, the
    // oldest rows go, a tenth at a time. Returns how many rows went.
    qint64 prune(int days, qint64 maxBytes, qint64 now);
    qint64 usedBytes() const;

    // Newest first; `limit` rows from `offset` on.
    std::vector<Row> search(const Query &query, int limit, int offset = 0) const;
    // The next `limit` rows of `query` after `cursor`, which moves on; done once the last was read.
    std::vector<Row> next(const Query &query, int limit, Cursor &cursor) const;
    PlayerRecord player(const QString &nameOrId, int chatLimit = 500) const;
    // Every player's ids, names, first and last time seen, for the players' CSV.
    std::vector<QStringList> players() const;
    std::vector<CountSample> counts(const QString &server, qint64 since, qint64 until) const;
    QStringList servers() const;

private:
    Db(const QString &path, Mode mode, int target);
    void setUp();
    void exec(const QString &statement) const;
    void begin() const;
    void commit() const;
    void rollback() const;
    void migrate();
    void step(int from);
    [[noreturn]] void fail(const QString &what, const class QSqlError &error) const;
    std::optional<qint64> chatWordsFloor(const Query &query, const QStringList &names, const QString &match, int take) const;

    int m_target = kVersion;
    QString m_path;
    QString m_connection;
    Dialect m_dialect;
    bool m_readOnly = false;
    std::optional<PostgresAddress> m_team;
};

} // namespace history
