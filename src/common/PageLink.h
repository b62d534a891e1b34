#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QMenu;
class QWidget;
class TSettingsStore;

// What one server page offers the capabilities that watch it and act for it (alerts, schedules,
// templates): the lines it routes, its connection's events and one send path. They hold a link, never
// the page, so they never reach into its controls; the page fills the hooks and emits the signals.
class PageLink : public QObject
{
    Q_OBJECT
public:
    // Where a received line went.
    enum class Place { Output, Chat, Status };
    Q_ENUM(Place)
    enum class Event {
        LoggedIn,      // a connection's login was accepted
        Lost,          // an open connection ended that the operator did not end
        Ended,         // the operator ended it (Disconnect, save and exit)
        GaveUp,        // reconnecting gave up
        Rejected,      // a password was rejected
        Reconnected,   // connected again by itself, and logged in
    };
    Q_ENUM(Event)
    // As the console line sends it, or as the chat button does.
    enum class Kind { Console, Chat };
    // How a line the tool sent came about.
    enum class Via { Console, Chat, Button, ToAll, Template, Schedule, AutoChat, AutoRestart };
    Q_ENUM(Via)
    // Why a line was not sent; None: it was handed to the open connection.
    enum class Refusal { None, NotConnected, LoggingIn, PasswordPrompt, Failed };

    struct Hooks
    {
        std::function<Refusal(Kind, const QString &)> send;
        std::function<Refusal(const QString &)> sendAsTyped;
        std::function<bool()> sendsToAll;
        std::function<void(const QString &)> log;
        std::function<QString()> pageName;
        std::function<QString()> server;
        TSettingsStore *settings = nullptr;
        QWidget *pageWidget = nullptr;
        QMenu *extrasMenu = nullptr;
    };

    explicit PageLink(Hooks hooks, QObject *parent = nullptr);

    // Sends `text` as the console line (its log line and history) or the chat button does. Nothing is
    // sent, and nothing logged, unless it returns None.
    Refusal send(Kind kind, const QString &text) const;
    // Sends `text` as if the operator typed it into the console line and sent it: to every server
    // when "An alle Server / To all servers" is on (each logs its own line), else as send(Console).
    Refusal sendAsTyped(const QString &text) const;
    // A line typed into the console line would go to every server now.
    bool sendsToAll() const;
    // The words a skip's log line gives for `refusal`.
    static QString reasonText(Refusal refusal);
    // The words for `via` in the log and the history.
    static QString viaText(Via via);
    // A stamped line in the page's activity log; `message` begins with ": ".
    void log(const QString &message) const;
    // The server's name, as its tab shows it.
    QString pageName() const;
    // "host:port" of the connection, or of the fields while there is none.
    QString server() const;
    TSettingsStore *settings() const { return m_hooks.settings; }
    // The parent for a capability's dialogs.
    QWidget *pageWidget() const { return m_hooks.pageWidget; }
    // The page's "Mehr / More" menu, where a capability adds its entries.
    QMenu *extrasMenu() const { return m_hooks.extrasMenu; }
    // Asks the window to show this page.
    void requestShow() { emit showRequested(); }

signals:
    void lineRouted(PageLink::Place place, const QString &line);
    void connectionEvent(PageLink::Event event, const QString &where);
    // A line the page handed to the open connection, as the operator would read it (a chat line's
    // text, a command as typed). Never an answer to a password prompt.
    void lineSent(PageLink::Via via, const QString &line);
    void showRequested();
    // The page became the one shown.
    void pageShown();

private:
    Hooks m_hooks;
};
