#pragma once

#include "console/LineAssembler.h"
#include "console/ReconnectPolicy.h"
#include "settings/ChatItems.h"
#include "ui_Main.h"

#include "common/KError.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KError;
class QTimer;

class TTimer;
class TTelnetClient;
class TTranscript;
class TSettingsStore;
class TPasswordStore;

// Where the window's components keep their outside state. The tool itself always uses the defaults;
// tests point them somewhere harmless.
struct TForm1Options
{
    QString iniPath;          // empty: "KorvaneCon.ini" in the executable's folder
    QString secretAccount;    // empty: the tool's own entry in the credential storage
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

    // Console link.
    void ConnectClick();
    bool IsConnected() const;
    void TelnetDataAvailable(const QString &chunk);
    void TelnetConnected();
    void TelnetConnectFailed(const KError &error);
    void TelnetSendFailed(const KError &error);
    void TelnetClosed();
    // Routes a held, unfinished line on its own: the server said no more for a while, or it is gone.
    void ReceivedLineWaitTimer();
    // The wait after a lost connection is over: connect again to the same host and port.
    void ReconnectTimer();

    // Console commands.
    void CMD_dedisClick();
    void CMD_plysClick();
    void CMD_RestartClick();
    void CMD_SaveandexitClick();
    void CMD_sayClick();
    void SendChatLine(const QString &text);

    // Timed jobs.
    void CMD_TChatClick();
    void Timer1Timer();
    void CMD_RestartIntervalClick();
    void Timer2Timer();

    // Settings.
    void FormShow();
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
    bool reconnectEnabled() const { return m_reconnectOn; }

signals:
    // Save and exit asks the event loop to end; main queues the quit so that pending events still run.
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    template<class Handler>
    void bind(QObject *sender, Handler handler);
    void requestQuit();
    void passwordAnswered(std::optional<QString> password, std::optional<KError> error);
    // Without the password: all a save can keep when the window ends before the storage answered.
    void saveSettings(bool withPassword);
    void storePassword(const QString &password);
    // Writes the settings file now, without waiting; a failure shows the standard error box.
    void writeSettingsFile();

    class ReceivedLines;
    void scheduleReconnect(const QString &why);
    QString startReconnectWait();
    void routeReceivedLine(QStringView line);
    void flushHeldLine();
    void answerPasswordPrompt();

    bool m_shown = false;
    LineAssembler m_received;
    QTimer *m_lineWait = nullptr;
    QTimer *m_reconnectWait = nullptr;
    bool m_reconnectOn = false;
    bool m_autoAttempt = false;   // the attempt under way was started by ReconnectTimer
    bool m_quitting = false;      // save and exit: the server going away is expected
    bool m_connectWaiting = false;   // a Connect click waits for the password lookup
    bool m_lookupAnswered = false;
    bool m_saveWaiting = false;
    bool m_storeRunning = false;
    std::optional<QString> m_storeNext;   // clicked while a store runs; stored after it
    std::vector<std::function<void()>> m_afterLookup;
    std::optional<KError> m_lookupError;   // arrived before the window was up; shown when it is
    TChatItems m_chatItems;   // the AutoChat items as read, for saving untouched ones as they were
};
