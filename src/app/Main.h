#pragma once

#include "console/ConsoleSession.h"
#include "console/ReconnectPolicy.h"
#include "settings/ChatItems.h"
#include "ui_Main.h"

#include "common/KError.h"
#include "common/PageLink.h"

#include <QPointer>
#include <utility>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KError;
class QAction;
class QTimer;

class TTimer;
class TTelnetClient;
class TTranscript;
class TSettingsStore;
class TPasswordStore;
class TLineHistory;
class TMemoMenu;
class TPasswordBar;
class TStoreOffer;
class TTemplateMenu;
class QMenu;
class QToolButton;

// Where the window's components keep their outside state. The tool itself always uses the defaults;
// tests point them somewhere harmless.
struct TForm1Options
{
    QString iniPath;          // empty: where the tool keeps it by itself (beside the executable, else the user's configuration folder)
    QString secretAccount;    // empty: the tool's own entry in the credential storage
    QString logsFolder;       // empty: "logs" beside the settings file
    // The page of the server the tool started with places the window it is on and remembers where
    // the operator left it; the pages of further servers leave that to it.
    bool placesWindow = true;
};

// The one window. It owns every control and component; the handlers are its member functions, kept
// short, and spread over the folders of the parts they belong to.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(const TForm1Options &options = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // Activity log.
    void AppendLog(const QString &message);
    void AppendLogPlain(const QString &text);
    // The box start() would show because another copy holds the settings file; once taken, start()
    // leaves it to the caller (the window, which says it once for all its servers).
    QString takeStartNotice() { return std::exchange(m_startNotice, QString()); }

    // Console link.
    void ConnectClick();
    bool IsConnected() const;
    // The connection under way or open; null while there is none.
    ConsoleSession *session() const { return m_session; }
    void TelnetDataAvailable(const QString &chunk);
    void TelnetConnected();
    void TelnetConnectFailed(const KError &error);
    void TelnetSendFailed(const KError &error);
    void TelnetClosed();
    // Ends the open connection, the attempt under way or the wait for the next one, on purpose.
    void DisconnectClick();
    // Routes a held, unfinished line on its own: the server said no more for a while, or it is gone.
    void ReceivedLineWaitTimer();
    // The wait after a lost connection is over: connect again to the same host and port.
    void ReconnectTimer();

    // Console commands.
    void CMD_dedisClick();
    void CMD_plysClick();
    void CMD_RestartClick();
    // As the button does; false when the command did not reach an open connection.
    bool RestartPlayfields(PageLink::Via via = PageLink::Via::Button);
    void CMD_SaveandexitClick();
    void CMD_sayClick();
    // False when the line was not handed to an open connection.
    bool SendChatLine(const QString &text);
    // The console line: the text of `Command` as typed, by Enter or the button.
    void CMD_CommandClick();
    // A line sent here on behalf of another page, logged as if typed here; false when not sent.
    bool sendConsoleLine(const QString &text, PageLink::Via via = PageLink::Via::ToAll);
    bool sayLine(const QString &text, PageLink::Via via = PageLink::Via::ToAll);
    // Why a line meant for the console does not go out now. The operator's own lines on this page
    // wait only for a connection and an open password prompt; lines the tool sends by itself or for
    // another page (`loginToo`) wait for the login as well.
    PageLink::Refusal lineRefusal(bool loginToo) const;
    // An operator's line or button on this page does not go into an open prompt; logs why and
    // returns false when it cannot go out.
    bool operatorMaySend();
    // Open, logged in and not asking for a password: a line meant for the console reaches the console.
    bool readyForLines() const { return lineRefusal(true) == PageLink::Refusal::None; }
    // Where the operator types the password the console asks for; null while no prompt is open.
    TPasswordBar *passwordBar() const;
    // The offer to store a password accepted through the bar; null while there is none.
    TStoreOffer *storeOffer() const;
    // Set by a host with several servers: takes a typed line (`chat`: the chat field's) to send it
    // to every server, or returns false to leave it to this page alone.
    std::function<bool(bool chat, const QString &text)> sendToAll;
    // Set by that host: whether a typed line would go to every server now.
    std::function<bool()> toAllOn;
    // What the capabilities that watch this page (alerts, schedules, templates) see of it and may do
    // through it; they are made with it as their parent and never hold the page.
    PageLink *link() const { return m_link; }
    // "Mehr / More": the entries the capabilities add for this page.
    QToolButton *Extras = nullptr;
    // Save and exit ends the tool; off, it ends only this page's connection, the others go on.
    void setSaveAndExitEndsTool(bool ends) { m_endsTool = ends; }

    // "Confirm=1": save and exit, the restart button and closing the window ask first.
    bool confirmFirst() const { return m_confirmFirst; }
    // The entry "Vor dem Unumkehrbaren fragen / Ask before what cannot be undone" of this page.
    QAction *confirmEntry() const;
    // The operator changed a field the save button stores (host, port, password, AutoChat lines,
    // intervals) since the start or the last save.
    bool fieldsUnsaved() const;
    // Stores the fields as the save button does; the end of the run writes them.
    void saveFieldsNow();
    // A connection (or an attempt, or the wait for the next one) or a timed job is running.
    bool running() const;

    // Timed jobs.
    void CMD_TChatClick();
    void Timer1Timer();
    // The AutoChat list going out, spread over turns of the event loop; a tick logs each line sent.
    void sendChatList(bool tick);
    void CMD_RestartIntervalClick();
    void Timer2Timer();
    // A restart warning is due: the timer's lead before the next tick.
    void Timer2Lead(uint32_t leadMs);

    // Settings.
    void FormShow();
    // What the first showing does: the settings into the fields, then the window placed. Once; a page
    // that is not shown at start is started by its host.
    void start();
    void BitBtn1Click();

    // The credential lookup starts when the window is built and fills `Pass` when it answers. Runs
    // `action` once it has answered, or its bound has passed: at once when that has happened, else
    // then, in the order given. The action runs through the error guard, so an error it raises shows
    // the standard error box. Handlers that need the password go through here.
    void afterPasswordLookup(std::function<void()> action);
    bool passwordLookupAnswered() const { return m_lookupAnswered; }
    // A save's password is on its way to the credential storage; the file keeps "Pass" until it is
    // there.
    bool passwordStoreRunning() const { return m_storeRunning; }

    // Components, created with the window and destroyed in the shutdown order.
    std::unique_ptr<TTelnetClient> Telnet;
    std::unique_ptr<TPasswordStore> Vault;
    std::unique_ptr<TSettingsStore> ini;
    std::unique_ptr<TTimer> Timer1;
    std::unique_ptr<TTimer> Timer2;
    // A daily file of everything Output, UserChat and Info show, beside the settings file.
    std::unique_ptr<TTranscript> Transcript;
    // Connecting again by itself, when the settings file asks for it ("Reconnect=1").
    ReconnectPolicy Reconnect;
    bool reconnectEnabled() const { return Reconnect.enabled(); }

signals:
    // Save and exit asks the event loop to end; main queues the quit so that pending events still run.
    void quitRequested();
    // Where the connection stands changed: "connecting", "loggingIn", "password" (a prompt waits for
    // the operator), "connected", "silent" (open, and nothing received for a while), "waiting", "gaveUp"
    // or "disconnected".
    void connectionStateChanged(const QString &state);
    // Players said something: lines went into UserChat.
    void chatReceived();

protected:
    void showEvent(QShowEvent *event) override;
    // Lays the controls out for the new size.
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    template<class Handler>
    void bind(QObject *sender, Handler handler);
    // With "Confirm=1", asks `text` naming this server first; true when the operator went on (or was
    // not to be asked).
    bool askFirst(const QString &text, const QString &act);
    void requestQuit();
    void passwordAnswered(std::optional<QString> password, std::optional<KError> error);
    // Without the password: all a save can keep when the window ends before the storage answered.
    void saveSettings(bool withPassword);
    void markFieldsSaved();
    void storePassword(const QString &password);
    // Writes the settings file now, without waiting; a failure shows the standard error box.
    void writeSettingsFile();

    void attemptFailed(bool automatic, const QString &why);
    QString startReconnectWait(int delayMs);
    // A connection to `target` is under way: its session from now until it ends.
    void startSession(const ConsoleSession::Target &target, bool automatic);
    void endSession();
    // The operator's connect failed: the box, then the outcome in the log.
    void connectFailed(const QString &where, const KError &error);
    // The transcript's record of where a connection went.
    void recordConnection(bool opened, const QString &where);
    void routeReceivedLine(QStringView line, bool echo);
    void sessionChanged();
    // The send path the capabilities use: the console line's or the chat button's, with the reason
    // when the page cannot take a line now.
    PageLink::Refusal sendForLink(PageLink::Kind kind, const QString &text, PageLink::Via via);
    void setUpLink();
    // The templates on the memos' selection, and the Extras entry of the question before what cannot
    // be undone.
    void setUpTemplates();
    void setUpConfirm();
    void passwordRejected();
    // A prompt the operator answers opened on `session`: its bar, made for it alone.
    void openPasswordBar(ConsoleSession *session);
    void closePasswordBar();
    // An editable field of this page has the keyboard with text in it.
    bool typingInField() const;
    // The open bar takes the keyboard unless the operator is typing elsewhere on the page.
    void takeKeyboardForBar();
    // The bar had the keyboard and goes: it goes back where it was before.
    void returnKeyboard();
    // A login the operator answered in the bar was accepted: reconnecting uses that password, and the
    // operator is offered to store it.
    void typedLoginAccepted(ConsoleSession *session, const QString &password);
    void closeStoreOffer();
    // The bar made for `session` was sent: to that connection only, if it is still the open one.
    void sendTypedPassword(ConsoleSession *session, QString text);
    // AutoChat and AutoRestart run for the server they were started for.
    void stopJobsForAnotherServer(const QString &where);
    // The state field and the status bar, for where the connection stands now.
    void showConnectionState();
    // The open connection's silence: watched from its opening ("SilentMinutes="), and its minutes
    // while it lasts.
    void watchSilence();
    std::optional<qint64> silentMinutes() const;

    // The console line, its history and the remembered intervals.
    void setUpCommandLine();
    void loadCommandLine();
    void saveIntervals();
    void storeHistory();
    // The find fields of the memos and their fixed-width font entry, its setting loaded.
    void setUpMemoTools();
    // Where the window shows first: as remembered, else centred; and what is remembered at the end.
    void placeWindow();
    void rememberWindow();
    void layOutControls();
    QPoint centredPos() const;

    bool m_shown = false;
    bool m_placesWindow = true;
    bool m_endsTool = true;
    bool m_confirmFirst = false;
    // The inner area when the window was first on the screen.
    std::optional<QRect> m_placedAt;
    // The connection, from its attempt to its end; empty while there is none.
    QPointer<ConsoleSession> m_session;
    QTimer *m_reconnectWait = nullptr;
    QTimer *m_stateTick = nullptr;   // counts the wait down in the state field
    bool m_connectWaiting = false;   // a Connect click waits for the password lookup
    bool m_lookupAnswered = false;
    bool m_saveWaiting = false;
    bool m_storeRunning = false;
    std::optional<QString> m_storeNext;   // clicked while a store runs; stored after it
    std::vector<std::function<void()>> m_afterLookup;
    std::optional<KError> m_lookupError;   // arrived before the window was up; shown when it is
    QString m_startNotice;                 // a box for when the window is up: the settings file is taken
    TLineHistory *m_commandLines = nullptr;   // `Command`'s history, kept in the settings file
    TLineHistory *m_chatLines = nullptr;      // this run's chat lines
    bool m_historyWritable = false;   // the file's history was read; until then, or when it cannot be, left as it is
    TMemoMenu *m_memoMenu = nullptr;
    TChatItems m_chatItems;   // the AutoChat items as read, for saving untouched ones as they were
    PageLink *m_link = nullptr;
    QPointer<TPasswordBar> m_passwordBar;
    QPointer<TStoreOffer> m_storeOffer;   // after a login through the bar: store its password?
    QPointer<QWidget> m_focusBeforeBar;   // where the keyboard was when the bar took it
    QString m_lastServer;       // "host:port" of the last connection opened: its INFO line is the status bar's
    QString m_autoChatServer;   // where AutoChat was started
    QString m_autoRestartServer;
    qsizetype m_chatRotation = 0;   // with "Rotate=1": the AutoChat line the next pass sends
};
