#include "history/HistoryDialect.h"

#include <QRegularExpression>
#include <QSqlError>

namespace history {

Dialect Dialect::forDriver(const QString &)
{
    // The one engine the tool ships with; another one adds its case here.
    return Dialect(Engine::SQLite);
}

QString Dialect::driverName() const
{
    return QStringLiteral("QSQLITE");
}

QString Dialect::probeStatement() const
{
    return QStringLiteral("SELECT COUNT(*) FROM sqlite_master");
}

QStringList Dialect::openStatements(bool readOnly) const
{
    QStringList statements{QStringLiteral("PRAGMA foreign_keys = ON")};
    if (!readOnly) {
        // Readers (the window's searches, a second copy, an export) never wait for the writer.
        statements << QStringLiteral("PRAGMA journal_mode = WAL")
                   // A batch is lost on a power cut at worst, never the file.
                   << QStringLiteral("PRAGMA synchronous = NORMAL");
    }
    return statements;
}

QStringList Dialect::newStoreStatements() const
{
    // Only before the first table: afterwards pruning could never shrink the file.
    return {QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")};
}

QString Dialect::keyColumn() const
{
    return QStringLiteral("INTEGER PRIMARY KEY");
}

QStringList Dialect::fullTextStatements() const
{
    // Umlauts are kept as they are ("schön" is not "schon"); case is folded for every letter.
    return {
        QStringLiteral("CREATE VIRTUAL TABLE chat_words USING fts5(text, content='chat', content_rowid='id', "
                       "tokenize='unicode61 remove_diacritics 0')"),
        QStringLiteral("CREATE TRIGGER chat_words_insert AFTER INSERT ON chat BEGIN "
                       "INSERT INTO chat_words(rowid, text) VALUES (new.id, new.text); END"),
        QStringLiteral("CREATE TRIGGER chat_words_delete AFTER DELETE ON chat BEGIN "
                       "INSERT INTO chat_words(chat_words, rowid, text) VALUES ('delete', old.id, old.text); END"),
        QStringLiteral("INSERT INTO chat_words(chat_words) VALUES ('rebuild')"),
    };
}

QString Dialect::chatWordsCondition() const
{
    return QStringLiteral("chat.id IN (SELECT rowid FROM chat_words WHERE chat_words MATCH ?)");
}

QString Dialect::matchArgument(const QString &words) const
{
    // Each word quoted: what the operator types is never the search language's syntax.
    static const QRegularExpression separators(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList parts = words.split(separators, Qt::SkipEmptyParts);
    QStringList quoted;
    for (const QString &part : parts)
        quoted << u'"' + QString(part).replace(u'"', QStringLiteral("\"\"")) + u'"';
    if (quoted.isEmpty())
        return {};
    quoted.last() += u'*';
    return quoted.join(u' ');
}

QString Dialect::usedBytesQuery() const
{
    return QStringLiteral("SELECT (p.page_count - f.freelist_count) * s.page_size "
                          "FROM pragma_page_count() p, pragma_freelist_count() f, pragma_page_size() s");
}

QStringList Dialect::compactStatements() const
{
    // The index only marks deleted rows until its parts are merged.
    return {QStringLiteral("INSERT INTO chat_words(chat_words) VALUES ('optimize')")};
}

QString Dialect::freeSpaceQuery() const
{
    return QStringLiteral("PRAGMA freelist_count");
}

QStringList Dialect::reclaimStatements(qint64 free) const
{
    // Each step of the pragma gives back one page, and the toolkit takes one step per statement:
    // one statement a page, all in one transaction; then the log folded into the file, which shrinks.
    QStringList statements{QStringLiteral("BEGIN")};
    for (qint64 i = 0; i < free; ++i)
        statements << QStringLiteral("PRAGMA incremental_vacuum(1)");
    statements << QStringLiteral("COMMIT") << QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)");
    return statements;
}

QString Dialect::upsert(const QString &insert, const QString &key, const QString &set) const
{
    return insert + QStringLiteral(" ON CONFLICT (") + key + QStringLiteral(") DO UPDATE SET ") + set;
}

Failure Dialect::failureOf(const QSqlError &error) const
{
    // The engine's primary result codes.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return Failure::Other;
    switch (code) {
    case 13: return Failure::Full;     // SQLITE_FULL
    case 5:                            // SQLITE_BUSY
    case 6: return Failure::Locked;    // SQLITE_LOCKED
    case 11:                           // SQLITE_CORRUPT
    case 26: return Failure::Broken;   // SQLITE_NOTADB
    default: return Failure::Other;
    }
}

} // namespace history
