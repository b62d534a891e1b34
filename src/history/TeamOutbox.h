#pragma once

#include "history/HistoryRecord.h"

#include <QString>

class QSqlError;
#include <utility>
#include <vector>

namespace history {

// The rows a copy recorded for the team's database and has not yet sent, kept on disk in the local
// history file (a table of its own), so that neither a database that is away for hours nor the end of
// the run loses them. Oldest first; bounded: beyond `maxRows` the oldest go, and are counted. Plain
// calls on the calling thread; every failure throws DbError.
class Outbox
{
public:
    static constexpr qint64 kMaxRows = 1'000'000;

    explicit Outbox(const QString &path, qint64 maxRows = kMaxRows);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // All of `batch` or none; the oldest rows beyond the bound go. Returns how many went.
    qint64 put(const std::vector<Record> &batch);
    // Up to `limit` rows, oldest first, each with its place in the queue.
    std::vector<std::pair<qint64, Record>> peek(int limit) const;
    // The rows up to and including `place` were sent.
    void remove(qint64 place);
    qint64 size() const;

private:
    void exec(const QString &statement) const;
    [[noreturn]] void fail(const QSqlError &error) const;

    QString m_path;
    QString m_connection;
    qint64 m_maxRows;
};

} // namespace history
