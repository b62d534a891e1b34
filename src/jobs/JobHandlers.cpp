#include "app/Main.h"

#include "app/LogStamp.h"
#include "common/IntConv.h"
#include "common/TTimer.h"

void TForm1::CMD_TChatClick()
{
    if (!IsConnected())
        return;
    if (Timer1->enabled()) {
        Timer1->setEnabled(false);
        CMD_TChat->setText(QStringLiteral("AutoChat: Starten / Start"));
        AppendLog(QStringLiteral(": AutoChat deaktiviert / Autochat disabled"));
        return;
    }
    const uint32_t period = intervalMilliseconds(strToInt(TChatInterval->text()));
    Timer1->setInterval(period);
    Timer1->setEnabled(true);
    CMD_TChat->setText(QStringLiteral("AutoChat: läuft / running"));
    AppendLog(QStringLiteral(": AutoChat aktiviert / Autochat enabled"));
    for (const QString &line : TChat->lines())
        SendChatLine(line);
}

void TForm1::Timer1Timer()
{
    if (!IsConnected())
        return;
    for (const QString &line : TChat->lines()) {
        SendChatLine(line);
        Info->appendLine(logStamp(QDateTime::currentDateTime(), QStringLiteral(", ")) + QStringLiteral(" - Autochat gesendet!"));
    }
}

void TForm1::CMD_RestartIntervalClick()
{
    if (!IsConnected())
        return;
    if (Timer2->enabled()) {
        Timer2->setEnabled(false);
        CMD_RestartInterval->setText(QStringLiteral("AutoRestart: Starten / Start"));
        AppendLog(QStringLiteral(": AutoRestart deaktiviert / AutoRestart disabled"));
        return;
    }
    const uint32_t period = intervalMilliseconds(strToInt(RestartInterval->text()));
    Timer2->setInterval(period);
    Timer2->setEnabled(true);
    CMD_RestartInterval->setText(QStringLiteral("AutoRestart: läuft / running"));
    AppendLog(QStringLiteral(": AutoRestart aktiviert / AutoRestart enabled"));
}

void TForm1::Timer2Timer()
{
    CMD_RestartClick();
}
