#pragma once

#include "history/HistoryRecord.h"
#include "history/PostgresAddress.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace history {

class Db;
class Outbox;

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
    // The writer of a team's database: `path` is the local file, which keeps the rows not yet sent
    // (bounded by `outboxRows`). Without `password`, it is looked up in the credential storage, and
    // again after a refused login.
    Writer(QString path, PostgresAddress team, Bounds bounds, std::optional<QString> password = std::nullopt,
           qint64 outboxRows = 1'000'000);
    ~Writer() override;

    // On the writer's thread.
    void start();
    void take(std::vector<Record> batch);
    // Writes what waits; true when nothing waits any more.
    bool flush();
    void prune();
    qsizetype waiting() const { return qsizetype(m_waiting.size()); }
    // Rows of a team's database waiting on disk to be sent.
    qint64 queued() const;

signals:
    void trouble(const QString &message);
    void recovered();
    void written(qint64 rows);

private:
    bool open();
    // `kind`: a team database's Failure; another kind of trouble than the last is told too.
    void failed(const QString &message, int kind = -1);
    // The team's database (TeamWriter.cpp).
    bool openTeam();
    bool takeTeam(std::vector<Record> &batch);
    bool sendTeam();
    bool dropRefusedRows();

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

    std::optional<PostgresAddress> m_team;
    std::optional<QString> m_givenPassword;
    QString m_password;
    bool m_passwordLooked = false;
    qint64 m_outboxRows = 0;
    std::unique_ptr<Outbox> m_outbox;
    int m_troubleKind = -1;
};

} // namespace history
