#include "app/Main.h"

#include "app/ErrorBox.h"
#include "common/LogStamp.h"
#include "transcript/Transcript.h"
#include "common/IntConv.h"
#include "common/TTimer.h"
#include "console/TelnetClient.h"
#include "jobs/RestartWarnings.h"
#include "settings/SettingsStore.h"

#include <QTimer>
#include <algorithm>

namespace {

struct JobTexts
{
    QString stoppedCaption;
    QString runningCaption;
    QString enabledLog;
    QString disabledLog;
};

// The toggle both jobs share. Returns true when it started the job. The interval is read only here;
// its field is locked while the job runs (TTimer::enabledChanged), so it shows what the job uses.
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

const JobTexts kChatTexts{QStringLiteral("AutoChat: Starten / Start"), QStringLiteral("AutoChat: läuft / running"),
                          QStringLiteral(": AutoChat aktiviert / Autochat enabled"),
                          QStringLiteral(": AutoChat deaktiviert / Autochat disabled")};
// The caption reads "Autorestart" until the first stop, "AutoRestart" after it.
const JobTexts kRestartTexts{QStringLiteral("AutoRestart: Starten / Start"), QStringLiteral("AutoRestart: läuft / running"),
                             QStringLiteral(": AutoRestart aktiviert / AutoRestart enabled"),
                             QStringLiteral(": AutoRestart deaktiviert / AutoRestart disabled")};

// " (<why>)", as the skip lines end.
QString because(PageLink::Refusal refusal)
{
    return QStringLiteral(" (") + PageLink::reasonText(refusal) + u')';
}

} // namespace

void TForm1::CMD_TChatClick()
{
    if (!IsConnected())
        return;
    // Starting sends the list at once: not into an open prompt. Stopping is always possible.
    if (!Timer1->enabled() && !operatorMaySend())
        return;
    if (toggleJob(*this, *Timer1, *TChatInterval, *CMD_TChat, kChatTexts)) {
        m_autoChatServer = m_session->target().name();
        sendChatList(false);
    }
}

namespace {
const QString kSentText = QStringLiteral("Autochat gesendet!");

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
        // The transcript stamps each line itself.
        for (qsizetype i = 0; i < m_lines.size(); ++i)
            m_w.Transcript->add(TTranscript::Place::Log, kSentText);
    }
    void sent()
    {
        // The local time is worked out once a second: asking for it looks at the time zone each time.
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        if (ms / 1000 != m_second || m_line.isEmpty()) {
            m_second = ms / 1000;
            m_line = logStamp(QDateTime::fromMSecsSinceEpoch(ms), QStringLiteral(", ")) + QStringLiteral(" - ") + kSentText;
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

namespace {
// Lines a turn of the event loop sends and logs: about a frame's work.
constexpr qsizetype kTickSlice = 1000;
const QString kTickRunName = QStringLiteral("autochat-tick");

// The AutoChat list going out once, at the start or at a tick: a slice now, the rest a slice a turn,
// so that a list of any length keeps the window answering. The rest goes only while the job runs and
// the connection is the one the run began on. A tick logs each line that reached the connection; the
// start logs none.
class ChatTickRun : public QObject
{
public:
    ChatTickRun(TForm1 &w, QStringList lines, bool logEach)
        : QObject(&w), m_w(w), m_lines(std::move(lines)), m_logEach(logEach)
    {
        setObjectName(kTickRunName);
        m_connection = w.Telnet->connectionId();
        m_next.setSingleShot(true);
        m_next.setInterval(0);
        connect(&m_next, &QTimer::timeout, this, [this] { guarded(&m_w, [this] { sendSlice(); }); });
    }

    static ChatTickRun *running(const TForm1 &w)
    {
        return static_cast<ChatTickRun *>(w.findChild<QObject *>(kTickRunName, Qt::FindDirectChildrenOnly));
    }

    // Throws what a send throws, once the run has ended: an error box's own event loop must not
    // send on.
    void sendSlice()
    {
        if (m_sent > 0) {
            if (!m_w.Timer1->enabled()) {
                finish();   // stopped by the operator
                return;
            }
            if (!m_w.IsConnected() || m_w.Telnet->connectionId() != m_connection) {
                stopShort(PageLink::Refusal::NotConnected);
                return;
            }
        }
        // A tick waits for the login as well; what the operator started goes out unless a prompt asks.
        if (const PageLink::Refusal refusal = m_w.lineRefusal(m_logEach); refusal != PageLink::Refusal::None) {
            stopShort(refusal);
            return;
        }
        const qsizetype end = std::min(m_sent + kTickSlice, m_lines.size());
        bool handed = true;
        try {
            TickLog log(m_w);
            for (; m_sent < end; ++m_sent) {
                if (!m_w.SendChatLine(m_lines.at(m_sent))) {
                    handed = false;
                    break;
                }
                emit m_w.link()->lineSent(PageLink::Via::AutoChat, m_lines.at(m_sent));
                if (m_logEach)
                    log.sent();
            }
        } catch (...) {
            stopShort(PageLink::Refusal::NotConnected);
            throw;
        }
        if (!handed)
            stopShort(PageLink::Refusal::NotConnected);
        else if (m_sent < m_lines.size())
            m_next.start();
        else
            finish();
    }

    void finish()
    {
        m_next.stop();
        setObjectName(QString());
        deleteLater();
    }

private:
    // The connection failed the run: nothing went out, or part of the list did.
    void stopShort(PageLink::Refusal why)
    {
        if (m_sent == 0)
            m_w.AppendLog(QStringLiteral(": AutoChat übersprungen / AutoChat skipped") + because(why));
        else
            m_w.AppendLog(QStringLiteral(": AutoChat abgebrochen, %1 von %2 Zeilen gesendet / AutoChat stopped, %1 of %2 lines sent")
                              .arg(m_sent)
                              .arg(m_lines.size()));
        finish();
    }

    TForm1 &m_w;
    const QStringList m_lines;
    const bool m_logEach;
    qsizetype m_sent = 0;
    uint64_t m_connection = 0;
    QTimer m_next;
};
} // namespace

void TForm1::sendChatList(bool tick)
{
    // A start ends what is left of an earlier run; a tick that comes while one still goes out is left
    // out, not queued behind it.
    if (ChatTickRun *earlier = ChatTickRun::running(*this)) {
        if (tick)
            return;
        earlier->finish();
    }
    // A blank line never goes out: an empty "say" reaches every player as a blank message.
    QStringList lines = TChat->lines();
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    // "Rotate=1": each pass sends the next line only, round the list, starting with the first.
    if (ini->readString(QStringLiteral("AutoChat"), QStringLiteral("Rotate")).trimmed() == u"1") {
        if (!tick)
            m_chatRotation = 0;
        if (!lines.isEmpty()) {
            const qsizetype next = m_chatRotation % lines.size();
            m_chatRotation = next + 1;
            lines = QStringList{lines.at(next)};
        }
    }
    (new ChatTickRun(*this, lines, tick))->sendSlice();
}

void TForm1::Timer1Timer()
{
    if (const PageLink::Refusal refusal = lineRefusal(true); refusal != PageLink::Refusal::None) {
        AppendLog(QStringLiteral(": AutoChat übersprungen / AutoChat skipped") + because(refusal));
        return;
    }
    sendChatList(true);
}

void TForm1::stopJobsForAnotherServer(const QString &where)
{
    const auto other = [&where](const QString &server) { return server.compare(where, Qt::CaseInsensitive) != 0; };
    if (Timer1->enabled() && other(m_autoChatServer)) {
        Timer1->setEnabled(false);
        if (ChatTickRun *run = ChatTickRun::running(*this))
            run->finish();
        CMD_TChat->setText(kChatTexts.stoppedCaption);
        AppendLog(QStringLiteral(": AutoChat beendet: anderer Server / AutoChat stopped: another server"));
    }
    if (Timer2->enabled() && other(m_autoRestartServer)) {
        Timer2->setEnabled(false);
        CMD_RestartInterval->setText(kRestartTexts.stoppedCaption);
        CMD_RestartInterval->setToolTip(QString());
        AppendLog(QStringLiteral(": AutoRestart beendet: anderer Server / AutoRestart stopped: another server"));
    }
}

namespace {

const QString kRestartSection = QStringLiteral("AutoRestart");

// The warnings the settings file asks for. The store holds the file as read at start-up, so this is
// the same text for the whole run. Without any, AutoRestart says nothing beyond its own lines.
QString restartWarningsSetting(const TForm1 &w)
{
    return w.ini->readString(kRestartSection, QStringLiteral("Warnings"));
}

// Logs and shows when the next restart comes, once the operator has asked for warnings.
void announceNextRestart(TForm1 &w, bool log)
{
    const int remaining = w.Timer2->remainingMs();
    if (restartWarningsSetting(w).isEmpty() || remaining < 0) {
        w.CMD_RestartInterval->setToolTip(QString());
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString when = restartTimeText(now.addMSecs(remaining), now);
    w.CMD_RestartInterval->setToolTip(QStringLiteral("Nächster Neustart um %1 / Next restart at %1").arg(when));
    if (log)
        w.AppendLog(QStringLiteral(": Nächster Neustart um %1 / Next restart at %1").arg(when));
}

} // namespace

void TForm1::CMD_RestartIntervalClick()
{
    if (!IsConnected() || !m_session)
        return;
    if (!toggleJob(*this, *Timer2, *RestartInterval, *CMD_RestartInterval, kRestartTexts)) {
        CMD_RestartInterval->setToolTip(QString());
        return;
    }
    m_autoRestartServer = m_session->target().name();
    const auto minutes = int32_t(Timer2->interval() / 60000u);
    const RestartWarnings warnings = RestartWarnings::parse(restartWarningsSetting(*this), minutes);
    Timer2->setLeads(warnings.leadsMs());
    if (!warnings.ignored.isEmpty())
        AppendLog(QStringLiteral(": Neustart-Warnungen ignoriert / Restart warnings ignored: %1 "
                                 "(ganze Minuten über 0 und unter %2 / whole minutes above 0 and below %2)")
                      .arg(warnings.ignored.join(QStringLiteral(", ")), QString::number(minutes)));
    announceNextRestart(*this, true);
}

void TForm1::Timer2Timer()
{
    announceNextRestart(*this, false);
    if (const PageLink::Refusal refusal = lineRefusal(true); refusal != PageLink::Refusal::None || !RestartPlayfields(PageLink::Via::AutoRestart)) {
        AppendLog(QStringLiteral(": Neustart übersprungen / Restart skipped")
                  + because(refusal == PageLink::Refusal::None ? PageLink::Refusal::NotConnected : refusal));
        return;
    }
    announceNextRestart(*this, true);
}

void TForm1::Timer2Lead(uint32_t leadMs)
{
    const auto minutes = int32_t(leadMs / 60000u);
    const QString text = restartWarningText(ini->readString(kRestartSection, QStringLiteral("WarningText")), minutes);
    if (const PageLink::Refusal refusal = lineRefusal(true); refusal != PageLink::Refusal::None || !SendChatLine(text)) {
        AppendLog(QStringLiteral(": Neustart-Warnung übersprungen / Restart warning skipped")
                  + because(refusal == PageLink::Refusal::None ? PageLink::Refusal::NotConnected : refusal));
        return;
    }
    emit m_link->lineSent(PageLink::Via::AutoRestart, text);
    AppendLog(QStringLiteral(": Neustart-Warnung gesendet / Restart warning sent (%1 min)").arg(minutes));
}
