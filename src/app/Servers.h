#pragma once

#include "settings/ServerList.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QCheckBox;
class QWidget;
class TAlertCenter;
class TForm1;
class TServerWindow;
class THistory;

// The servers of one run, each a page of the one window: the first is the settings file the tool
// starts with, the others come from the "servers" folder beside it. Opens, adds, renames and removes
// the pages and their files, tells the window where each page's connection stands, and sends a line
// to every server when the operator asks for it.
class TServers : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString firstIniPath;    // empty: where the tool keeps its settings by itself
        QString secretAccount;   // empty: the tool's own entry in the credential storage
    };

    // The first page is made here; its errors end the start, as they always did. A further server
    // whose file cannot be read shows its box and gets a page that says so.
    explicit TServers(const Options &options = {});
    // Ends every page in order, each writing its own settings.
    ~TServers() override;

    TServerWindow *window() const { return m_window.get(); }
    void show();

    int count() const;
    // The server page at `index`; null for a page that could not be opened.
    TForm1 *page(int index) const;
    TForm1 *page(const QString &name) const;
    QString name(int index) const;
    QCheckBox *toAllServers() const { return m_toAll; }
    // The window's alerts: notifications, their mute switch, the tray.
    TAlertCenter *alerts() const { return m_alerts; }
    // The window's history of every server: made with the first page, beside its settings file.
    THistory *history() const { return m_history; }

    // What the tab's "+" and context menu do, without their dialogs: each returns why it failed,
    // or an empty text. A renamed page runs on under its new name; one rename or removal at a time
    // (another meanwhile is refused).
    QString addServer(const QString &name);
    void renameServer(const QString &from, const QString &to, std::function<void(QString problem)> done = {});
    void removeServer(const QString &name, std::function<void(QString problem)> done = {});

    // The run ends for a reason of its own (save and exit, a signal): closing the window asks nothing.
    void endWithoutAsking() { m_ending = true; }

signals:
    // Save and exit with only one server: the tool ends.
    void quitRequested();

private:
    struct Page
    {
        serverlist::Server server;
        QPointer<QWidget> widget;   // the TForm1, or the page telling why it could not be opened
        TForm1 *form = nullptr;
    };
    // Makes the page of `server` and puts it into the window at `index`.
    void openPage(const serverlist::Server &server, int index = -1);
    // Ends the page: its connection, jobs and transcript, its settings written.
    void closePage(int index);
    int indexOf(const QString &name) const;
    int indexOf(const QWidget *widget) const;
    void serversChanged();
    bool sendToAll(TForm1 *from, bool chat, const QString &text);
    void askAdd();
    void askRename(QWidget *widget);
    void askRemove(QWidget *widget);
    void showPageOf(const QString &name);
    // Closing the window: asks first, once, when a page that wants the question has a connection or a
    // job running.
    bool mayClose();
    // Why the page's files are not this copy's to change (another copy holds them); empty when they are.
    QString heldElsewhere(int index) const;
    // Makes the page's "ask first" entry one with every other page's.
    void shareConfirm(TForm1 *form);
    // The tray shows the worst state over all servers.
    void worstStateChanged();

    QString m_firstIni;
    QString m_account;
    std::unique_ptr<TServerWindow> m_window;
    QCheckBox *m_toAll = nullptr;
    TAlertCenter *m_alerts = nullptr;
    THistory *m_history = nullptr;
    std::vector<Page> m_pages;
    bool m_busy = false;   // a rename or removal waits for the credential storage
    bool m_ending = false;
};
