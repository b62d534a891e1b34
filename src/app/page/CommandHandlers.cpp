#include "app/Main.h"

#include "commands/LineHistory.h"
#include "common/KError.h"
#include "console/TelnetClient.h"

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

bool TForm1::SendChatLine(const QString &text)
{
    // Apostrophes inside the text go out as they are: the console takes the line as typed.
    return Telnet->sendText(QStringLiteral("say '") + text + QStringLiteral(" ' ") + kLineEnd);
}

namespace {
// One console command: nothing at all while disconnected, else the log line, then the command.
// True when the command was handed to the connection.
bool sendCommand(TForm1 &w, const QString &logMessage, const QString &command)
{
    if (!w.IsConnected())
        return false;
    w.AppendLog(logMessage);
    return w.Telnet->sendText(command + kLineEnd);
}
} // namespace

void TForm1::CMD_dedisClick()
{
    sendCommand(*this, QStringLiteral(": Lade Playfield-Daten / loading Playfield-Data ..."), QStringLiteral("dedis"));
}

void TForm1::CMD_plysClick()
{
    sendCommand(*this, QStringLiteral(": Lade Spieler-Daten / loading Player-Data ..."), QStringLiteral("plys"));
}

void TForm1::CMD_RestartClick()
{
    RestartPlayfields();
}

bool TForm1::RestartPlayfields()
{
    return sendCommand(*this, QStringLiteral(": Starte die Playfields neu ... / Restarting Playfields ..."),
                QStringLiteral("restartplayfields"));
}

void TForm1::CMD_sayClick()
{
    const QString text = Chat->text();
    if (sendToAll && sendToAll(true, text)) {
        Chat->clear();
        m_chatLines->add(text);
        return;
    }
    if (!IsConnected())
        return;
    SendChatLine(text);
    Chat->clear();
    m_chatLines->add(text);
    AppendLog(QStringLiteral(": Text gesendet / Text send"));
}

bool TForm1::sayLine(const QString &text)
{
    if (!IsConnected() || !SendChatLine(text))
        return false;
    AppendLog(QStringLiteral(": Text gesendet / Text send"));
    return true;
}

bool TForm1::readyForLines() const
{
    return IsConnected() && m_session && m_session->isOpen() && !m_session->promptOpen();
}

void TForm1::CMD_SaveandexitClick()
{
    if (!IsConnected() || !m_session)
        return;
    m_session->expectClose();
    AppendLog(QStringLiteral(": Das Spiel wird gespeichert und der Server heruntergefahren!"));
    AppendLog(QStringLiteral(": The Game will be saved and the Server shutting down!"));
    try {
        Telnet->sendText(QStringLiteral("saveandexit") + kLineEnd);
    } catch (const std::exception &) {
        // The tool ends all the same; the server may already be going down.
    }
    if (m_endsTool) {
        emit quitRequested();
        return;
    }
    // The other servers' pages go on: this one's connection ends once the command is out, and is not
    // taken up again by itself.
    Reconnect.stop();
    Telnet->closeAfterSending();
    showConnectionState();
}
