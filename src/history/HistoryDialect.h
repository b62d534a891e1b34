#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;
class QSqlError;

namespace history {

// Why a database call failed, as far as the history acts on it.
enum class Failure {
    Full,     // the disk (or the file's bound) is full: try again later
    Locked,   // another process holds the file: try again later
    Broken,   // the file is no database, or a damaged one: set it aside and begin a new one
    Away,     // the team's database cannot be reached (network, server restarting): try again later
    Refused,  // the team's database refused the login or the role lacks rights: told once, tried again later
    Other,
};

// Everything the history says differently to one database engine than to another: the pragmas on
// opening, the key column, the full-text index and the search in it, the size of the store and how
// space is given back, and what an error code means. The schema and the queries elsewhere are plain
// SQL that every engine takes.
class Dialect
{
public:
    enum class Engine { SQLite, PostgreSQL };

    static Dialect forDriver(const QString &driverName);
    Engine engine() const { return m_engine; }
    // The toolkit's driver for the engine.
    QString driverName() const;

    // The first read on a new connection: fails on a file that is no database.
    QString probeStatement() const;
    // Taken inside the migration's transaction, before the version is read: copies starting together
    // on one team database migrate one after the other.
    QStringList migrationLockStatements() const;
    // Run on every new connection; a read-only one changes nothing in the file.
    QStringList openStatements(bool readOnly) const;
    // Run once on a new, empty store, before the first table.
    QStringList newStoreStatements() const;
    // The column type of a table's own increasing key.
    QString keyColumn() const;
    // The full-text index over chat(text), its upkeep and its first filling from the rows already there.
    QStringList fullTextStatements() const;
    // A condition on `chat` true for the rows holding every word of what matchArgument() makes of the
    // operator's words; one placeholder, and with `fromKey` a second: the lowest id taken.
    QString chatWordsCondition(bool fromKey = false) const;
    // The ids of the chat rows holding the words, below a given id, highest first, at most so many;
    // each with the row's time and a 1 where "... AND" %ROW% (on chat's columns, as `c`) holds.
    // Placeholders: %ROW%'s, then the words, the id, the count. Empty where the index cannot be
    // read in the order of its ids: the search then gathers every match.
    QString newestChatWordsQuery() const;
    // One row if some chat row below an id is newer than a time (placeholders: the time, the id).
    QString olderChatNewerThanQuery() const;
    // The operator's words as the engine's search takes them: each word literally, all of them
    // required, the last one also as the beginning of a longer word. Empty: no word at all.
    QString matchArgument(const QString &words) const;
    // The operator for "contains this pattern, in any letter case", with "\\" as its escape.
    QString likeOperator() const;
    // Whether pruning may go by the store's size; else only by age.
    bool prunesBySize() const;
    // One row, one column: the bytes the store takes on disk now, free pages not counted.
    QString usedBytesQuery() const;
    // Folds what deletions left in the full-text index into it, so that its space is free again.
    QStringList compactStatements() const;
    // One row, one column: the units of space deleted rows left free in the store.
    QString freeSpaceQuery() const;
    // Gives `free` units of the space of deleted rows back to the file system.
    QStringList reclaimStatements(qint64 free) const;
    // Inserts or, where (`key`) is there already, updates `set` ("col = excluded.col, ...").
    QString upsert(const QString &insert, const QString &key, const QString &set) const;

    Failure failureOf(const QSqlError &error) const;

private:
    explicit Dialect(Engine engine) : m_engine(engine) {}
    Engine m_engine;
};

} // namespace history
