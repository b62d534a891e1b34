#include "alerts/DesktopNotifier.h"

#include "alerts/AlertRules.h"
#include "settings/Workers.h"

#include <QCoreApplication>
#include <system_error>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>

namespace {
// The service's "default" action: clicking the notification itself.
const QString kDefault = QStringLiteral("default");
const QString kInterface = QString::fromLatin1(TDesktopNotifier::kService);

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(kInterface, QString::fromLatin1(TDesktopNotifier::kPath), kInterface, method);
}
} // namespace

TDesktopNotifier::TDesktopNotifier(QObject *parent) : QObject(parent)
{
    // Once the window is up and the event loop runs: the start of the tool does not wait for it, and
    // the bus is asked for nothing before the pages have been made.
    QTimer::singleShot(0, this, [this] { reachBus(); });
}

void TDesktopNotifier::reachBus()
{
    QPointer<TDesktopNotifier> self(this);
    // Reaching the bus may wait without end (a bus that never answers): on a thread of its own that
    // the end of the process does not wait for, never on the window's or a pool's.
    try {
        workers::start([self] {
            const bool connected = QDBusConnection::sessionBus().isConnected();
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [self, connected] {
                        if (self)
                            self->busReached(connected);
                    },
                    Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        // No thread to be had: no notifications, the log line and the tab mark still come.
    }
}

TDesktopNotifier::~TDesktopNotifier() = default;

void TDesktopNotifier::busReached(bool connected)
{
    m_bus = connected;
    const QList<Pending> waiting = std::exchange(m_waiting, {});
    if (!connected)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // From whoever owns the name: asking the bus who that is would wait for it.
    bus.connect(QString(), QString::fromLatin1(kPath), kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString, QDBusMessage)));
    bus.connect(QString(), QString::fromLatin1(kPath), kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(closed(uint, uint, QDBusMessage)));
    auto *caps = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(caps, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
    });
    for (const Pending &note : waiting)
        send(note);
    emit busAnswered();
}

void TDesktopNotifier::notify(const QString &summary, const QString &body, int urgency, std::function<void()> clicked)
{
    // A server's bell or colour codes are nothing to read, and some services would show them raw.
    Pending note{AlertRules::printable(summary, false), AlertRules::printable(body, true), std::clamp(urgency, 0, 2),
                 std::move(clicked)};
    if (!m_bus) {
        // A handful while the bus is being reached; a flood before that is no news worth more.
        if (m_waiting.size() < 20)
            m_waiting << note;
        return;
    }
    if (*m_bus)
        send(std::move(note));
}

void TDesktopNotifier::send(Pending note)
{
    // A body with markup support reads "<" and "&" as markup: a server's line is text. Until the
    // service has said, it is taken to read markup, as most do.
    const QString body = m_markup.value_or(true) ? note.body.toHtmlEscaped() : note.body;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.korvane.ServerTool"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(note.urgency)));
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QString::fromLatin1(kAppName) << uint(0) << QStringLiteral("org.korvane.ServerTool") << note.summary
            << body << QStringList{kDefault, QStringLiteral("Anzeigen / Show")} << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, clicked = std::move(note.clicked)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                const uint id = reply.isError() ? 0 : reply.value();
                // Whoever answered is the service; a click from any other connection is not the operator's.
                if (id != 0 && clicked)
                    m_clicks.insert(id, Shown{clicked, reply.reply().service()});
                emit answered(id);
            });
}

void TDesktopNotifier::actionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    const auto shown = m_clicks.constFind(id);
    if (action != kDefault || shown == m_clicks.constEnd() || shown->service.isEmpty()
        || message.service() != shown->service)
        return;
    if (const auto clicked = shown->clicked)
        clicked();
}

void TDesktopNotifier::closed(uint id, uint, const QDBusMessage &message)
{
    const auto shown = m_clicks.constFind(id);
    if (shown != m_clicks.constEnd() && message.service() == shown->service)
        m_clicks.remove(id);
}
