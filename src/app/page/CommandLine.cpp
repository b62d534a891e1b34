#include "app/Main.h"

#include "app/ErrorBox.h"
#include "commands/LineHistory.h"
#include "console/TelnetClient.h"
#include "common/KError.h"
#include "settings/ItemList.h"
#include "settings/SettingsStore.h"

namespace {

const QString kAutoChat = QStringLiteral("AutoChat");
const QString kAutoRestart = QStringLiteral("AutoRestart");
const QString kHistory = QStringLiteral("History");
const QString kInterval = QStringLiteral("Interval");
// An interval at its default is stored only where the file already holds one, so that a file saved
// with the defaults reads as it always did.
void storeInterval(TSettingsStore &ini, const QString &section, const QString &text, const QString &fallback)
{
    if (text != fallback || ini.value(section, kInterval))
        ini.writeString(section, kInterval, text);
}

} // namespace

void TForm1::setUpCommandLine()
{
    m_commandLines = new TLineHistory(Command, true);
    m_chatLines = new TLineHistory(Chat, false);
}

void TForm1::CMD_CommandClick()
{
    const QString text = Command->text();
    if (text.trimmed().isEmpty())
        return;
    if (sendToAll && sendToAll(false, text)) {
        Command->clear();
        if (m_commandLines->add(text))
            storeHistory();
        return;
    }
    // A line typed here is a command, never an answer to a prompt: it waits in the field.
    if (!operatorMaySend())
        return;
    // A failed send leaves the field as it was, to be sent again.
    if (Telnet->sendText(text + QStringLiteral("\r\n")))
        emit m_link->lineSent(PageLink::Via::Console, text);
    m_session->lineSent();
    Command->clear();
    AppendLog(QStringLiteral(": Befehl gesendet / Command sent: ") + text);
    if (m_commandLines->add(text))
        storeHistory();
}

bool TForm1::sendConsoleLine(const QString &text, PageLink::Via via)
{
    // One command: what follows a line break never goes out, and the log names what did.
    const QString line = TTelnetClient::beforeLineEnd(text);
    if (lineRefusal(true) != PageLink::Refusal::None || !Telnet->sendText(line + QStringLiteral("\r\n")))
        return false;
    emit m_link->lineSent(via, line);
    m_session->lineSent();
    AppendLog(QStringLiteral(": Befehl gesendet / Command sent: ") + line);
    return true;
}

void TForm1::loadCommandLine()
{
    TChatInterval->setText(ini->readString(kAutoChat, kInterval, QStringLiteral("10")));
    RestartInterval->setText(ini->readString(kAutoRestart, kInterval, QStringLiteral("180")));

    // A count that is no number stops the history, not the rest of the start: it stays empty for this
    // run and the section stays in the file as it is, as every list of items does.
    try {
        if (const std::optional<QStringList> lines = ini->readCountedList(kHistory))
            m_commandLines->setLines(*lines);
        m_historyWritable = true;
    } catch (const KError &error) {
        AppendLog(QStringLiteral(": Befehlsverlauf nicht gelesen / Command history not read: ")
                  + itemlist::logText(kHistory, error.message()));
    }
}

void TForm1::saveIntervals()
{
    storeInterval(*ini, kAutoChat, TChatInterval->text(), QStringLiteral("10"));
    storeInterval(*ini, kAutoRestart, RestartInterval->text(), QStringLiteral("180"));
}

void TForm1::storeHistory()
{
    // Into the settings store at once, so that the file takes it whenever it is written.
    if (!m_historyWritable)
        return;
    try {
        ini->writeCountedList(kHistory, m_commandLines->lines());
    } catch (const KError &error) {
        // A line the file could not give back: the history stays as last stored.
        AppendLog(QStringLiteral(": Befehlsverlauf nicht gespeichert / Command history not saved: ")
                  + itemlist::logText(kHistory, error.message()));
    }
}
