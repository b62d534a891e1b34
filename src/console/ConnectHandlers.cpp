#include "app/Main.h"

#include "common/IntConv.h"
#include "console/ReceivedText.h"
#include "console/TelnetClient.h"

#include <QTimer>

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
    if (Telnet->connecting())
        return;
    AppendLog(QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ..."));
    Telnet->setHost(Server->text());
    Telnet->setPort(checkedPort(strToInt(Port->text())));
    Telnet->connectToServer();
}

void TForm1::TelnetConnected()
{
    m_received.reset();
    if (IsConnected()) {
        AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
        return;
    }
    // The server closed the new connection at once; this line already says so.
    Telnet->disconnectQuietly();
    AppendLog(QStringLiteral(": Keine Verbindung! / No Connection!"));
}

void TForm1::TelnetConnectFailed(const KError &error)
{
    throw error;
}

void TForm1::TelnetSendFailed(const KError &error)
{
    throw error;
}

void TForm1::TelnetClosed()
{
    ReceivedLineWaitTimer();
    AppendLog(QStringLiteral(": Verbindung getrennt / Connection closed"));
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
    m_lineWait->stop();
    ReceivedLines sink(*this);
    m_received.flush(sink);
}

void TForm1::answerPasswordPrompt()
{
    Telnet->sendText(Pass->text() + QStringLiteral("\r\n"));
}

void TForm1::routeReceivedLine(QStringView line)
{
    const RoutedLine routed = routeLine(line);
    // The status bar at once; the memos take the lines of a burst in one edit.
    if (routed.setStatus)
        Status->setPanelText(line.toString());
    if (routed.addChat)
        UserChat->appendLineSoon(routed.trimmed.toString());
    if (routed.addOutput)
        Output->appendLineSoon(routed.trimmed.toString());
}
