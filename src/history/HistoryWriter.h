#pragma once

#include "history/HistoryRecord.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QTimer;

namespace history {

class Db;

// The one writer of the history file, on a thread of its own: takes batches, writes each in one
// transaction, keeps what it could not write and tries again later, and prunes the file now and then.
// A failure is told once (`trouble`), until a write succeeds again (`recovered`).
class Writer : public QObject
{
    Q_OBJECT
public:
    struct Bounds
    {
        int days = 180;
        qint64 maxBytes = qint64(512) * 1024 * 1024;
        int retryMs = 15'000;   // after a failed write
    };
    // What is kept in memory while the file cannot be written; beyond it the oldest go, and are counted.
    static constexpr size_t kMaxWaiting = 2'000'000;
    static constexpr int kPruneMs = 3'600'000;
    static constexpr int kFirstPruneMs = 60'000;

    Writer(QString path, Bounds bounds);
    ~Writer() override;

    // On the writer's thread.
    void start();
    void take(std::vector<Record> batch);
    // Writes what waits; true when nothing waits any more.
    bool flush();
    void prune();
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }

signals:
    void trouble(const QString &message);
    void recovered();
    void written(qint64 rows);

private:
    bool open();
    void failed(const QString &message);

    QString m_path;
    Bounds m_bounds;
    std::unique_ptr<Db> m_db;
    std::vector<Record> m_waiting;
    qint64 m_dropped = 0;
    int m_refused = 0;   // the same batch refused in a row
    static constexpr int kMaxRefused = 3;
    bool m_troubled = false;
    QTimer *m_retry = nullptr;
    QTimer *m_prune = nullptr;
};

} // namespace history
