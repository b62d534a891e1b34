#include "app/Main.h"

#include "app/LogStamp.h"
#include "app/Transcript.h"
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

namespace {
// A tick's log lines go into the log in one edit, each stamped when its chat line went out: one
// edit per line held the window for most of a minute with a list of 100,000.
class TickLog
{
public:
    explicit TickLog(TForm1 &w) : m_w(w) {}
    // Also when a send fails: what went out before it is logged before the error box shows.
    ~TickLog()
    {
        if (m_lines.isEmpty())
            return;
        m_w.Info->appendLine(m_lines.join(QStringLiteral("\r\n")));
        for (const QString &line : std::as_const(m_lines))
            m_w.Transcript->add(TTranscript::Place::Log, line);
    }
    void sent()
    {
        // The local time is worked out once a second: asking for it looks at the time zone each time.
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        if (ms / 1000 != m_second || m_line.isEmpty()) {
            m_second = ms / 1000;
            m_line = logStamp(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral(", ")) + QStringLiteral(" - Autochat gesendet!");
        }
        m_lines << m_line;
    }

private:
    TForm1 &m_w;
    QStringList m_lines;
    QString m_line;
    qint64 m_second = 0;
};
} // namespace

void TForm1::Timer1Timer()
{
    if (!IsConnected())
        return;
    TickLog log(*this);
    for (const QString &line : TChat->lines()) {
        SendChatLine(line);
        log.sent();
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
