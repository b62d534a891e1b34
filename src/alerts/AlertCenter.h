#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class PageLink;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class TDesktopNotifier;
class TPageAlerts;
class TSettingsStore;

// The alerts of one window, over all its server pages: the desktop notifications, the switch that
// mutes them (remembered in the first server's file, [Window] MuteAlerts=1), the count of alerts not
// yet seen and, where the desktop has a tray, the tray icon with that count and the worst state of
// the servers.
class TAlertCenter : public QObject
{
    Q_OBJECT
public:
    explicit TAlertCenter(QWidget *window);
    ~TAlertCenter() override;

    // Where the switch is remembered; read at once.
    void setStore(TSettingsStore *store);
    // Takes the page's alerts: they go to the desktop unless muted, count until seen, mark the tab.
    void addPage(TPageAlerts *alerts);
    // Whether an alert of `link`'s page is seen as it comes: its page shown in the active window.
    std::function<bool(PageLink *link)> seenNow;

    QAction *muteAction() const { return m_mute; }
    bool muted() const;
    void setMuted(bool muted);

    // The page was looked at: its alerts are seen.
    void seen(PageLink *link);
    int unseen() const;
    // The worst state over all servers, in words, for the tray.
    void setWorstState(const QString &words, const QColor &colour);
    // What the tray icon's tool tip says, with a tray or without.
    QString trayText() const;
    QSystemTrayIcon *tray() const { return m_tray; }
    TDesktopNotifier *notifier() const { return m_notifier; }

signals:
    // An alert of the page behind `link`: its tab is marked.
    void pageAlerted(PageLink *link);
    // The tray icon or a notification asks for the window.
    void showRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateTray();
    void setUpTray();

    QPointer<QWidget> m_window;
    TDesktopNotifier *m_notifier = nullptr;
    QAction *m_mute = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    TSettingsStore *m_store = nullptr;
    QHash<PageLink *, int> m_unseen;
    QString m_worst;
    QColor m_colour;
};
