#include "app/Main.h"

#include "app/Transcript.h"

#include "common/IntConv.h"
#include "console/ReceivedText.h"
#include "console/TelnetClient.h"

#include <QTimer>
#include <chrono>
#include <optional>
#include <utility>

namespace {
// How long an unfinished line is held for the rest of it before it is shown as it is.
constexpr int kLineWaitMs = 100;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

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
    // A close not noticed yet is told first, and may start a wait that this attempt then pauses.
    Telnet->noticeClose();
    AppendLog(QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ..."));
    const QString host = Server->text();
    const uint16_t port = checkedPort(strToInt(Port->text()));
    // Raises, changing nothing, while connected or for an empty host or port 0.
    Telnet->connectToServer(host, port);
    m_reconnectWait->stop();
    Reconnect.operatorAttempt({host, port});
}

void TForm1::TelnetConnected()
{
    m_received.reset();
    m_passwordEcho.reset();
    if (IsConnected()) {
        if (Reconnect.opened())
            AppendLog(QStringLiteral(": Wieder verbunden / Reconnected"));
        else
            AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
        return;
    }
    // The server closed the new connection at once: the attempt came to nothing.
    Telnet->disconnectQuietly();
    const bool automatic = Reconnect.phase() == ReconnectPolicy::Phase::Retrying;
    if (!automatic)
        AppendLog(QStringLiteral(": Keine Verbindung! / No Connection!"));
    attemptFailed(automatic, QStringLiteral("Keine Verbindung! / No Connection!"));
}

void TForm1::TelnetConnectFailed(const KError &error)
{
    const bool automatic = Reconnect.phase() == ReconnectPolicy::Phase::Retrying;
    attemptFailed(automatic, error.message().trimmed());
    // An attempt of its own shows no box: nobody may be at the desk, and the next one would follow.
    if (!automatic)
        throw error;
}

void TForm1::attemptFailed(bool automatic, const QString &why)
{
    const std::optional<int> wait = Reconnect.attemptFailed();
    if (!wait)
        return;
    const QString seconds = startReconnectWait(*wait);
    if (automatic)
        AppendLog(QStringLiteral(": Wiederverbinden fehlgeschlagen, neuer Versuch in %1 s / Reconnect failed, next attempt in %1 s: %2")
                      .arg(seconds, why));
    else   // the operator's attempt interrupted a wait, which goes on
        AppendLog(QStringLiteral(": Neuer Verbindungsversuch in %1 s / Reconnecting in %1 s").arg(seconds));
}

void TForm1::TelnetSendFailed(const KError &error)
{
    throw error;
}

void TForm1::TelnetClosed()
{
    flushHeldLine();
    AppendLog(QStringLiteral(": Verbindung getrennt / Connection closed"));
    if (m_quitting)
        Reconnect.stop();
    if (const std::optional<int> wait = Reconnect.closed(nowMs())) {
        AppendLog(QStringLiteral(": Neuer Verbindungsversuch in %1 s / Reconnecting in %1 s").arg(startReconnectWait(*wait)));
        return;
    }
    if (Reconnect.enabled() && Reconnect.rejected() && !m_quitting)
        AppendLog(QStringLiteral(": Passwort abgelehnt, kein Wiederverbinden / Password rejected, no reconnecting"));
}

void TForm1::ReconnectTimer()
{
    if (IsConnected() || Telnet->connecting())
        return;
    const std::optional<ReconnectPolicy::Target> target = Reconnect.retry();
    if (!target)
        return;
    try {
        Telnet->connectToServer(target->host, target->port);
    } catch (const KError &e) {
        attemptFailed(true, e.message().trimmed());
    }
}

QString TForm1::startReconnectWait(int delayMs)
{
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
    Reconnect.passwordPrompt(nowMs());
    const auto answer = [this] {
        m_passwordEcho.answered(Pass->text());
        Telnet->sendText(Pass->text() + QStringLiteral("\r\n"));
    };
    if (passwordLookupAnswered()) {
        answer();
        return;
    }
    // The prompt belongs to this connection; by the time the password is there, another may be open.
    afterPasswordLookup([this, answer, connection = Telnet->connectionId()] {
        if (Telnet->connectionId() != connection)
            return;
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
    // A console that echoes what it receives sends the password back: it is shown and recorded masked.
    QString masked;
    line = m_passwordEcho.filter(line, masked);
    // The echo of our own answer is not the server's verdict on it.
    if (masked.isEmpty())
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
