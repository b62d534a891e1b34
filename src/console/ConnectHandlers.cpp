#include "app/Main.h"

#include "app/Transcript.h"

#include "common/IntConv.h"
#include "console/ReceivedText.h"
#include "console/TelnetClient.h"

#include <QTimer>
#include <utility>

namespace {
// How long an unfinished line is held for the rest of it before it is shown as it is.
constexpr int kLineWaitMs = 100;
}

bool TForm1::IsConnected() const
{
    return Telnet->connected();
}

void TForm1::ConnectClick()
{
    // One attempt at a time; its outcome comes to TelnetConnected or TelnetConnectFailed.
    if (Telnet->connecting() || m_connectWaiting)
        return;
    // The password the login will need may still be on its way from the credential storage.
    if (!passwordLookupAnswered()) {
        m_connectWaiting = true;
        afterPasswordLookup([this] {
            m_connectWaiting = false;
            ConnectClick();
        });
        return;
    }
    // The operator takes over: a wait for connecting again ends, and a rejected password is forgiven.
    m_reconnectWait->stop();
    Reconnect.restart();
    AppendLog(QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ..."));
    Telnet->setHost(Server->text());
    Telnet->setPort(checkedPort(strToInt(Port->text())));
    Telnet->connectToServer();
}

void TForm1::TelnetConnected()
{
    m_received.reset();
    const bool automatic = std::exchange(m_autoAttempt, false);
    if (IsConnected()) {
        Reconnect.connectionOpened();
        if (automatic)
            AppendLog(QStringLiteral(": Wieder verbunden / Reconnected"));
        else
            AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
        return;
    }
    // The server closed the new connection at once; the next line already says so.
    Telnet->disconnectQuietly();
    if (automatic)
        scheduleReconnect(QStringLiteral("Keine Verbindung! / No Connection!"));
    else
        AppendLog(QStringLiteral(": Keine Verbindung! / No Connection!"));
}

void TForm1::TelnetConnectFailed(const KError &error)
{
    // An attempt of its own shows no box: nobody may be at the desk, and the next one would follow.
    if (std::exchange(m_autoAttempt, false)) {
        scheduleReconnect(error.message().trimmed());
        return;
    }
    throw error;
}

void TForm1::TelnetSendFailed(const KError &error)
{
    throw error;
}

void TForm1::TelnetClosed()
{
    flushHeldLine();
    AppendLog(QStringLiteral(": Verbindung getrennt / Connection closed"));
    if (!m_reconnectOn || m_quitting || Reconnect.gaveUp())
        return;
    AppendLog(QStringLiteral(": Neuer Verbindungsversuch in %1 s / Reconnecting in %1 s").arg(startReconnectWait()));
}

void TForm1::ReconnectTimer()
{
    if (IsConnected() || Telnet->connecting())
        return;
    // Host and port stay those of the connection that was lost.
    m_autoAttempt = true;
    try {
        Telnet->connectToServer();
    } catch (const KError &e) {
        m_autoAttempt = false;
        scheduleReconnect(e.message().trimmed());
    }
}

void TForm1::scheduleReconnect(const QString &why)
{
    AppendLog(QStringLiteral(": Wiederverbinden fehlgeschlagen, neuer Versuch in %1 s / Reconnect failed, next attempt in %1 s: %2")
                  .arg(startReconnectWait(), why));
}

QString TForm1::startReconnectWait()
{
    const int delayMs = Reconnect.nextDelayMs();
    m_reconnectWait->start(delayMs);
    return QString::number((delayMs + 999) / 1000);   // whole seconds, as the log says them
}

class TForm1::ReceivedLines : public LineAssembler::Sink
{
public:
    explicit ReceivedLines(TForm1 &form) : m_form(form) {}
    void line(QStringView line) override { m_form.routeReceivedLine(line); }
    void passwordPrompt() override { m_form.answerPasswordPrompt(); }

private:
    TForm1 &m_form;
};

void TForm1::TelnetDataAvailable(const QString &chunk)
{
    ReceivedLines sink(*this);
    m_received.feed(chunk, sink);
    if (m_received.holding())
        m_lineWait->start(kLineWaitMs);
    else
        m_lineWait->stop();
}

void TForm1::ReceivedLineWaitTimer()
{
    // Text that has arrived but waits its turn behind a busy window is not silence.
    if (Telnet->dataWaiting()) {
        m_lineWait->start(kLineWaitMs);
        return;
    }
    flushHeldLine();
}

void TForm1::flushHeldLine()
{
    m_lineWait->stop();
    ReceivedLines sink(*this);
    m_received.flush(sink);
}

void TForm1::answerPasswordPrompt()
{
    passwordPromptSeen(true);
    const bool rejectedBefore = Reconnect.gaveUp();
    if (Reconnect.passwordPrompt() && !rejectedBefore && m_reconnectOn)
        AppendLog(QStringLiteral(": Passwort abgelehnt, kein Wiederverbinden / Password rejected, no reconnecting"));
    const auto answer = [this] { Telnet->sendText(Pass->text() + QStringLiteral("\r\n")); };
    if (passwordLookupAnswered()) {
        answer();
        return;
    }
    afterPasswordLookup([answer] {
        try {
            answer();
        } catch (const KError &) {
            // As for an answer sent at once: a failed login send is not shown; reception ends by itself.
        }
    });
}

void TForm1::routeReceivedLine(QStringView line)
{
    if (m_passwordPromptLast)
        passwordPromptSeen(false);
    Reconnect.line(line);
    const RoutedLine routed = routeLine(line);
    // The status bar at once; the memos take the lines of a burst in one edit.
    if (routed.setStatus)
        Status->setPanelText(line.toString());
    if (routed.addChat) {
        const QString text = routed.trimmed.toString();
        UserChat->appendLineSoon(text);
        Transcript->add(TTranscript::Place::Chat, text);
    }
    if (routed.addOutput) {
        const QString text = routed.trimmed.toString();
        Output->appendLineSoon(text);
        Transcript->add(TTranscript::Place::Output, text);
    }
}
