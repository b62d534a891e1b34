#pragma once

#include <QList>
#include <QObject>
#include <QPair>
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
        Silent,        // an open connection has received nothing for the page's silent time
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
        std::function<Refusal(const QString &)> ask;
        std::function<void(const QString &)> addOutput;
        std::function<void(QMenu *, const QList<QPair<QString, QString>> &, const QString &)> addTemplates;
        std::function<void(const QString &)> putIntoCommandLine;
    };

    explicit PageLink(Hooks hooks, QObject *parent = nullptr);

    // What the operator has marked in the page's text, and the whole line (not the wrapped row) it
    // starts in; empty when nothing is marked.
    struct Selection
    {
        QString text;
        QString line;
    };
    // The page tells where the marked text comes from: the memo whose menu is open.
    void setSelectionSource(std::function<Selection()> source) { m_selection = std::move(source); }
    Selection selection() const { return m_selection ? m_selection() : Selection{}; }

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

    // The tool's own asking (a refresh): the command goes to the logged-in console without a log line
    // and without entering the console line's history. Nothing is sent unless it returns None.
    Refusal ask(const QString &command) const;
    // One line into Output, for the eye only: the transcript has the lines it stands for.
    void addOutput(const QString &line) const;
    // The page's templates, filled from `values` (placeholder name without braces, and its value) with
    // `line` for {line}, as a submenu at the top of `menu`; nothing when the page has none.
    void addTemplates(QMenu *menu, const QList<QPair<QString, QString>> &values, const QString &line) const;
    // Puts `text` into the console line, ready to be completed and sent.
    void putIntoCommandLine(const QString &text) const;
    // A capability that reads replies to what it asked sees every line bound for Output first, and
    // keeps the ones it returns true for out of Output (the transcript and lineRouted still have them).
    void setOutputReader(std::function<bool(const QString &)> reader) { m_reader = std::move(reader); }
    bool readOutput(const QString &line) const { return m_reader && m_reader(line); }
    // How many players are online, for the tab and the title; -1: not known.
    void setPlayerCount(int count);
    int playerCount() const { return m_playerCount; }

signals:
    void lineRouted(PageLink::Place place, const QString &line);
    void connectionEvent(PageLink::Event event, const QString &where);
    // A line the page handed to the open connection, as the operator would read it (a chat line's
    // text, a command as typed). Never an answer to a password prompt.
    void lineSent(PageLink::Via via, const QString &line);
    void showRequested();
    // The page became the one shown.
    void pageShown();
    void playerCountChanged(int count);
    // Asks for the page's players view.
    void playersRequested();

private:
    Hooks m_hooks;
    std::function<Selection()> m_selection;
    std::function<bool(const QString &)> m_reader;
    int m_playerCount = -1;
};
