#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Desktop notifications through the freedesktop notification service on the session bus. Nothing
// here waits: the bus is first reached on a worker thread (reaching it blocks, and a hung bus must
// not hang the window), and every call is asynchronous. Notifications asked for before the bus is
// reached are sent once it is; without a bus or a service they are dropped, silently.
class TDesktopNotifier : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kService = "org.freedesktop.Notifications";
    static constexpr auto kPath = "/org/freedesktop/Notifications";
    static constexpr auto kAppName = "Korvane Server Tool";

    explicit TDesktopNotifier(QObject *parent = nullptr);
    ~TDesktopNotifier() override;

    // Shows one notification; `clicked` runs when the operator clicks it, where the service offers
    // actions. `urgent` for what the operator must act on (a server lost).
    void notify(const QString &summary, const QString &body, bool urgent, std::function<void()> clicked);

signals:
    // The session bus answered: what else needs it (the tray) may use it without waiting on it.
    void busAnswered();
    // The service answered a notification (`id`), or the call failed (`id` 0): for tests and the log.
    void answered(uint id);

private slots:
    void actionInvoked(uint id, const QString &action);
    void closed(uint id, uint reason);

private:
    void reachBus();
    struct Pending
    {
        QString summary;
        QString body;
        bool urgent = false;
        std::function<void()> clicked;
    };
    void busReached(bool connected);
    void send(Pending note);

    std::optional<bool> m_bus;               // unknown until the worker has reached it
    std::optional<bool> m_markup;            // whether the service reads markup in the body
    QList<Pending> m_waiting;                // until the bus is reached
    QHash<uint, std::function<void()>> m_clicks;
};
