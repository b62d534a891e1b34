#include "app/Main.h"

#include "app/LogStamp.h"
#include "common/IntConv.h"
#include "common/TTimer.h"

namespace {

struct JobTexts
{
    QString stoppedCaption;
    QString runningCaption;
    QString enabledLog;
    QString disabledLog;
};

// The toggle both jobs share. Returns true when it started the job. The interval is read only here,
// so a change to the field counts from the next start.
bool toggleJob(TForm1 &w, TTimer &timer, const QLineEdit &interval, QPushButton &button, const JobTexts &texts)
{
    if (timer.enabled()) {
        timer.setEnabled(false);
        button.setText(texts.stoppedCaption);
        w.AppendLog(texts.disabledLog);
        return false;
    }
    const uint32_t period = intervalMilliseconds(strToInt(interval.text()));
    timer.setInterval(period);
    timer.setEnabled(true);
    button.setText(texts.runningCaption);
    w.AppendLog(texts.enabledLog);
    return true;
}

} // namespace

void TForm1::CMD_TChatClick()
{
    if (!IsConnected())
        return;
    static const JobTexts texts{QStringLiteral("AutoChat: Starten / Start"), QStringLiteral("AutoChat: läuft / running"),
                                QStringLiteral(": AutoChat aktiviert / Autochat enabled"),
                                QStringLiteral(": AutoChat deaktiviert / Autochat disabled")};
    if (toggleJob(*this, *Timer1, *TChatInterval, *CMD_TChat, texts)) {
        for (const QString &line : TChat->lines())
            SendChatLine(line);
    }
}

void TForm1::Timer1Timer()
{
    if (!IsConnected())
        return;
    for (const QString &line : TChat->lines()) {
        SendChatLine(line);
        AppendLogPlain(logStamp(QDateTime::currentDateTime(), QStringLiteral(", ")) + QStringLiteral(" - Autochat gesendet!"));
    }
}

void TForm1::CMD_RestartIntervalClick()
{
    if (!IsConnected())
        return;
    // The caption reads "Autorestart" until the first stop, "AutoRestart" after it.
    static const JobTexts texts{QStringLiteral("AutoRestart: Starten / Start"), QStringLiteral("AutoRestart: läuft / running"),
                                QStringLiteral(": AutoRestart aktiviert / AutoRestart enabled"),
                                QStringLiteral(": AutoRestart deaktiviert / AutoRestart disabled")};
    toggleJob(*this, *Timer2, *RestartInterval, *CMD_RestartInterval, texts);
}

void TForm1::Timer2Timer()
{
    CMD_RestartClick();
}
