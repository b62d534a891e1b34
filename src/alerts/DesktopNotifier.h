#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QDBusMessage;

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
    // actions. `urgency` as the service counts it: 0 low, 1 normal, 2 critical (a server lost). Control
    // characters and escape sequences in summary or body are not shown.
    void notify(const QString &summary, const QString &body, int urgency, std::function<void()> clicked);

signals:
    // The session bus answered: what else needs it (the tray) may use it without waiting on it.
    void busAnswered();
    // The service answered a notification (`id`), or the call failed (`id` 0): for tests and the log.
    void answered(uint id);

private slots:
    // Signals from the bus: taken only from the connection that answered the notification.
    void actionInvoked(uint id, const QString &action, const QDBusMessage &message);
    void closed(uint id, uint reason, const QDBusMessage &message);

private:
    void reachBus();
    struct Pending
    {
        QString summary;
        QString body;
        int urgency = 1;
        std::function<void()> clicked;
    };
    struct Shown
    {
        std::function<void()> clicked;
        QString service;   // the unique bus name of the service that showed it
    };
    void busReached(bool connected);
    void send(Pending note);

    std::optional<bool> m_bus;               // unknown until the worker has reached it
    std::optional<bool> m_markup;            // whether the service reads markup in the body
    QList<Pending> m_waiting;                // until the bus is reached
    QHash<uint, Shown> m_clicks;
};
