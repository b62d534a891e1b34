#include "app/Main.h"

#include "commands/LineHistory.h"
#include "common/KError.h"
#include "common/TTimer.h"
#include "console/TelnetClient.h"
#include "settings/SettingsStore.h"
#include "widgets/Question.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

bool TForm1::SendChatLine(const QString &text)
{
    // Apostrophes inside the text go out as they are: the console takes the line as typed.
    // One chat line, closed as always: what follows a line break in it never goes out.
    const bool sent = Telnet->sendText(QStringLiteral("say '") + TTelnetClient::beforeLineEnd(text) + QStringLiteral(" ' ") + kLineEnd);
    // Any line on the connection, AutoChat's and a warning's too, ends its login.
    if (sent && m_session)
        m_session->lineSent();
    return sent;
}

namespace {
// One console command: nothing at all while disconnected, nothing into an open password prompt,
// else the log line, then the command. True when the command was handed to the connection.
bool sendCommand(TForm1 &w, const QString &logMessage, const QString &command, PageLink::Via via = PageLink::Via::Button)
{
    if (!w.operatorMaySend())
        return false;
    w.AppendLog(logMessage);
    w.session()->lineSent();
    if (!w.Telnet->sendText(command + kLineEnd))
        return false;
    emit w.link()->lineSent(via, command);
    return true;
}
} // namespace

PageLink::Refusal TForm1::lineRefusal(bool loginToo) const
{
    if (!IsConnected() || !m_session || !m_session->isOpen())
        return PageLink::Refusal::NotConnected;
    if (m_session->promptOpen())
        return PageLink::Refusal::PasswordPrompt;
    if (loginToo && m_session->loginPending())
        return PageLink::Refusal::LoggingIn;
    return PageLink::Refusal::None;
}

bool TForm1::operatorMaySend()
{
    const PageLink::Refusal refusal = lineRefusal(false);
    // Disconnected, a click does nothing at all, as it always did.
    if (refusal == PageLink::Refusal::PasswordPrompt)
        AppendLog(QStringLiteral(": Nicht gesendet / Not sent (%1)").arg(PageLink::reasonText(refusal)));
    return refusal == PageLink::Refusal::None;
}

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
    // The AutoRestart tick restarts without the button: the operator started the job.
    if (!IsConnected())
        return;
    if (!askFirst(QStringLiteral("Playfields neu starten auf %1? / Restart the playfields on %1?"),
                  QStringLiteral("Neu starten / Restart")))
        return;
    RestartPlayfields();
}

bool TForm1::RestartPlayfields(PageLink::Via via)
{
    return sendCommand(*this, QStringLiteral(": Starte die Playfields neu ... / Restarting Playfields ..."),
                QStringLiteral("restartplayfields"), via);
}

void TForm1::CMD_sayClick()
{
    const QString text = Chat->text();
    if (sendToAll && sendToAll(true, text)) {
        Chat->clear();
        m_chatLines->add(text);
        return;
    }
    if (!operatorMaySend())
        return;
    if (SendChatLine(text))
        emit m_link->lineSent(PageLink::Via::Chat, text);
    m_session->lineSent();
    Chat->clear();
    m_chatLines->add(text);
    AppendLog(QStringLiteral(": Text gesendet / Text send"));
}

bool TForm1::sayLine(const QString &text, PageLink::Via via)
{
    if (lineRefusal(true) != PageLink::Refusal::None || !SendChatLine(text))
        return false;
    emit m_link->lineSent(via, text);
    m_session->lineSent();
    AppendLog(QStringLiteral(": Text gesendet / Text send"));
    return true;
}

void TForm1::CMD_SaveandexitClick()
{
    if (!operatorMaySend())
        return;
    if (!askFirst(QStringLiteral("Server %1 speichern und beenden? / Save and shut down server %1?"),
                  QStringLiteral("Speichern und beenden / Save and exit")))
        return;
    // The connection may have ended while the question was open.
    if (!IsConnected() || !m_session)
        return;
    m_session->expectClose();
    AppendLog(QStringLiteral(": Das Spiel wird gespeichert und der Server heruntergefahren!"));
    AppendLog(QStringLiteral(": The Game will be saved and the Server shutting down!"));
    try {
        if (Telnet->sendText(QStringLiteral("saveandexit") + kLineEnd))
            emit m_link->lineSent(PageLink::Via::Button, QStringLiteral("saveandexit"));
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

bool TForm1::askFirst(const QString &text, const QString &act)
{
    if (!m_confirmFirst)
        return true;
    return question::ask(this, text.arg(m_link->pageName() + QStringLiteral(" (") + m_link->server() + u')'), act);
}

QAction *TForm1::confirmEntry() const
{
    return m_link->extrasMenu()->findChild<QAction *>(QStringLiteral("ConfirmFirst"));
}

void TForm1::setUpConfirm()
{
    QAction *entry = m_link->extrasMenu()->addAction(
        QStringLiteral("Vor dem Unumkehrbaren fragen / Ask before what cannot be undone"));
    entry->setObjectName(QStringLiteral("ConfirmFirst"));
    entry->setCheckable(true);
    entry->setChecked(m_confirmFirst);
    // Into the store at once, so that it is written with everything else when the run ends.
    connect(entry, &QAction::toggled, this, [this](bool on) {
        m_confirmFirst = on;
        ini->writeString(QStringLiteral("KorvaneConn"), QStringLiteral("Confirm"), on ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

bool TForm1::running() const
{
    return m_session || m_reconnectWait->isActive() || Timer1->enabled() || Timer2->enabled();
}
