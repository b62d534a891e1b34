#pragma once

#include "history/HistoryRecord.h"
#include "history/HistoryWriter.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <vector>

class QThread;
class QTimer;
class TSettingsStore;
class THistoryWindow;

// The history of one window, over all its servers: what the pages and the players hand it goes to
// the writer's thread in batches, a few times a second; the window never waits for the file. A copy
// whose settings are read-only (another copy runs on the same folder) reads the history but keeps
// nothing. The file is "history.sqlite" beside the first settings file.
class THistory : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kSection = "History";
    static constexpr int kDefaultDays = 180;
    static constexpr int kDefaultMaxMiB = 512;
    static constexpr int kBatchMs = 250;

    // Where a team keeps its shared history, as `[History] Database=` gives it.
    struct Team
    {
        QString address;   // the setting's value; empty: the local file only
        QString problem;   // why the value is no usable address (the history then stays local)
        std::optional<QString> password;   // none: from the credential storage
    };

    // `store` is the first settings file's: "[History] Days=", "MaxMiB=", "Database=" and whether this
    // copy writes.
    explicit THistory(const TSettingsStore &store, QObject *parent = nullptr);
    THistory(const QString &path, bool readOnly, history::Writer::Bounds bounds, QObject *parent = nullptr);
    // With a team's database, `path` keeps the rows not yet sent.
    THistory(const QString &path, bool readOnly, history::Writer::Bounds bounds, const Team &team,
             QObject *parent = nullptr);
    // What waits is handed to the writer, which gets a few seconds to write it.
    ~THistory() override;

    static QString pathBeside(const QString &settingsFile);
    static history::Writer::Bounds boundsOf(const TSettingsStore &store);
    static Team teamOf(const TSettingsStore &store);

    const QString &path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }
    // The team database's address (without parameters) when the history is kept there, else empty.
    QString teamKey() const;
    // Why the setting's address was not used; empty when it was, or there is none.
    const QString &teamProblem() const { return m_team.problem; }
    // Where the window reads: the team's database, or the file.
    QString source() const;
    // The account of the operator, kept with each of their actions.
    static QString osUser();

    // What happened; `when` in milliseconds since the epoch.
    void recordChat(const QString &server, const QString &player, const QString &text, qint64 when);
    void recordPlayerJoined(const QString &server, const QString &id, const QString &name, qint64 when);
    void recordPlayerLeft(const QString &server, const QString &id, qint64 when);
    // At most one sample a minute per server is kept; returns whether this one was.
    bool recordPlayerCount(const QString &server, int players, qint64 when, const QString &source);
    // `endsSessions`: the connection ended, so whoever was on was last seen now.
    void recordEvent(const QString &server, const QString &what, const QString &where, qint64 when, bool endsSessions);
    void recordAction(const QString &server, const QString &what, const QString &how, qint64 when);

    // Hands what waits to the writer now, not in its time.
    void flushSoon();

    // The window "Verlauf / History", made when first asked for, shown and raised.
    THistoryWindow *openWindow();
    THistoryWindow *window() const;

signals:
    // The file cannot be written (told once until it can again), or can be again.
    void trouble(const QString &message);
    void recovered();
    // Rows the writer has put into the file.
    void written(qint64 rows);

private:
    void add(history::Record record);
    void handOver();

    QString m_path;
    bool m_readOnly = false;
    Team m_team;
    QThread *m_thread = nullptr;
    history::Writer *m_writer = nullptr;
    std::vector<history::Record> m_pending;
    QTimer *m_batch = nullptr;
    QHash<QString, qint64> m_countMinute;
    QString m_user;
    QPointer<THistoryWindow> m_window;
};
