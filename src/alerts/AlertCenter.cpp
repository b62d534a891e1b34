/*
 * Turns what the server pages report into desktop notifications, a count of unseen alerts for each
 * page and a tray icon showing that count beside the worst server state. addPage wires a page in:
 * an alert is counted unless its page is in view, then handed to the notifier unless muted. Counts
 * go away when a page is shown, when the window is activated over it, or when its link is
 * destroyed. The tray is created only after the notifier reports that the bus answered, so changes
 * go through updateTray, which does nothing until then.
 */
#include "alerts/AlertCenter.h"

#include "alerts/DesktopNotifier.h"
#include "alerts/PageAlerts.h"
#include "common/PageLink.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {
const QString kWindow = QStringLiteral("Window");
const QString kMuteKey = QStringLiteral("MuteAlerts");
} // namespace

TAlertCenter::TAlertCenter(QWidget *window) : QObject(window), m_window(window)
{
    m_notifier = new TDesktopNotifier(this);
    m_mute = new QAction(QStringLiteral("Alarme stumm / Mute alerts"), this);
    m_mute->setObjectName(QStringLiteral("MuteAlerts"));
    m_mute->setCheckable(true);
    // Runs for a click in a menu as well as for setMuted and setStore. A missing or read-only
    // store still lets the switch work, it is just not remembered.
    connect(m_mute, &QAction::toggled, this, [this](bool on) {
        if (m_store && !m_store->readOnly()) {
            // Absent is the old behaviour: alerts go to the desktop.
            if (on)
                m_store->writeString(kWindow, kMuteKey, QStringLiteral("1"));
            else
                m_store->removeKey(kWindow, kMuteKey);
        }
        updateTray();
    });
    if (window)
        window->installEventFilter(this);
    // Asking for the tray talks to the session bus on this thread: only once the bus is known to answer.
    connect(m_notifier, &TDesktopNotifier::busAnswered, this, &TAlertCenter::setUpTray);
}

void TAlertCenter::setUpTray()
{
    // busAnswered may arrive again, so an existing tray is kept. If there was no tray yet, a later
    // signal gets another try.
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(this);
    m_trayMenu = new QMenu;
    m_trayMenu->addAction(QStringLiteral("Anzeigen / Show"), this, &TAlertCenter::showRequested);
    m_trayMenu->addAction(m_mute);
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit showRequested();
    });
    // The icon has to be set before show, as Qt complains about a tray icon shown without one.
    updateTray();
    m_tray->show();
}

TAlertCenter::~TAlertCenter()
{
    // The menu was created without a parent, so nothing else deletes it; it is null when no tray
    // was ever set up.
    delete m_trayMenu;
}

void TAlertCenter::setStore(TSettingsStore *store)
{
    // setChecked emits toggled when the value changes, and that handler would write to m_store.
    // With null it only refreshes the tray. A null store leaves alerts unmuted.
    m_store = nullptr;   // reading is no toggle to remember
    m_mute->setChecked(store && store->readString(kWindow, kMuteKey).trimmed() == QLatin1String("1"));
    m_store = store;
}

bool TAlertCenter::muted() const
{
    return m_mute->isChecked();
}

void TAlertCenter::setMuted(bool muted)
{
    m_mute->setChecked(muted);
}

void TAlertCenter::addPage(TPageAlerts *alerts)
{
    QPointer<PageLink> link = alerts->link();
    connect(alerts, &TPageAlerts::alerted, this, [this, link](const QString &summary, const QString &body, int urgency) {
        if (!link)
            return;
        // Without a seenNow callback every alert counts as unseen.
        if (!seenNow || !seenNow(link)) {
            ++m_unseen[link];
            emit pageAlerted(link);
            updateTray();
        }
        // Muting holds back only the notification; the count and the tab mark above have already
        // been made.
        if (!muted())
            m_notifier->notify(summary, body, urgency, [this, link] {
                // The callback runs later, when the page may be gone; the QPointer is null then.
                if (!link)
                    return;
                emit showRequested();
                link->requestShow();
            });
    });
    // A test goes out even while muted and is never counted as unseen.
    connect(alerts, &TPageAlerts::testRequested, this, [this, link](const QString &summary, const QString &body) {
        m_notifier->notify(summary, body, int(AlertRules::Urgency::Normal), [link] {
            if (link)
                link->requestShow();
        });
    });
    connect(link, &PageLink::pageShown, this, [this, link] { seen(link); });
    // QPointers to the link are already cleared when destroyed is emitted, so the raw address is
    // kept to find the entry. It serves as a key only and is not dereferenced.
    connect(link, &QObject::destroyed, this, [this, raw = link.data()] {
        m_unseen.remove(raw);
        updateTray();
    });
}

void TAlertCenter::seen(PageLink *link)
{
    if (m_unseen.remove(link))
        updateTray();
}

int TAlertCenter::unseen() const
{
    int n = 0;
    for (int count : m_unseen)
        n += count;
    return n;
}

void TAlertCenter::setWorstState(const QString &words, const QColor &colour)
{
    if (m_worst == words && m_colour == colour)
        return;
    m_worst = words;
    m_colour = colour;
    updateTray();
}

QString TAlertCenter::trayText() const
{
    QString text = QStringLiteral("Korvane Server Tool");
    if (!m_worst.isEmpty())
        text += u'\n' + m_worst;
    if (const int n = unseen())
        text += u'\n' + QString::number(n) + QStringLiteral(" ungesehene Alarme / unseen alerts");
    if (muted())
        text += QStringLiteral("\nAlarme stumm / Alerts muted");
    return text;
}

bool TAlertCenter::eventFilter(QObject *watched, QEvent *event)
{
    // The operator came back to the window: what its shown page alerted is seen now.
    if (watched == m_window && event->type() == QEvent::WindowActivate && seenNow) {
        // seen removes entries from m_unseen, so the loop walks a copy of the keys.
        const QList<PageLink *> links = m_unseen.keys();
        for (PageLink *link : links)
            if (seenNow(link))
                seen(link);
    }
    return QObject::eventFilter(watched, event);
}

void TAlertCenter::updateTray()
{
    if (!m_tray)
        return;
    m_tray->setToolTip(trayText());
    // The application's icon with a dot in the worst state's colour, and the count when there is one.
    QPixmap pixmap = QIcon(QStringLiteral(":/icons/app.svg")).pixmap(64, 64);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_colour.isValid()) {
        painter.setBrush(m_colour);
        painter.setPen(Qt::black);
        painter.drawEllipse(QRect(36, 36, 26, 26));
    }
    // The count sits top left, clear of the state dot at bottom right. It stops at 99, so 150
    // alerts show as 99 here while the tool tip gives 150.
    if (const int n = unseen()) {
        painter.setBrush(QColor(0xe0, 0x5d, 0x5d));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRect(0, 0, 34, 34));
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(22);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 34, 34), Qt::AlignCenter, n > 99 ? QStringLiteral("99") : QString::number(n));
    }
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    m_tray->setIcon(QIcon(pixmap));
}
