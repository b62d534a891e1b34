#include "app/Main.h"

#include "common/IntConv.h"
#include "console/ReceivedText.h"
#include "console/TelnetClient.h"

bool TForm1::IsConnected() const
{
    return Telnet->connected();
}

void TForm1::ConnectClick()
{
    AppendLog(QStringLiteral(": Verbinde mit dem Server ... / Connecting to Server ..."));
    Telnet->setHost(Server->text());
    Telnet->setPort(checkedPort(strToInt(Port->text())));
    Telnet->connectToServer();
    if (IsConnected())
        AppendLogPlain(QStringLiteral("Verbunden! / Connected!"));
    else
        AppendLog(QStringLiteral(": Keine Verbindung! / No Connection!"));
}

void TForm1::TelnetDataAvailable(const QString &chunk)
{
    const RoutedChunk routed = routeChunk(chunk);
    if (routed.answerPassword)
        Telnet->sendText(Pass->text() + QStringLiteral("\r\n"));
    if (routed.setStatus)
        Status->setPanelText(chunk);
    // Password and status at once; the memos take the lines of a burst of chunks in one edit.
    if (routed.addChat)
        UserChat->appendLineSoon(routed.trimmed);
    if (routed.addOutput)
        Output->appendLineSoon(routed.trimmed);
}
