#include "console/ConsoleSession.h"

#include "console/PasswordEcho.h"
#include "console/ReceivedText.h"

#include <QTimer>
#include <utility>

namespace {

const QString kExactPrompt = QStringLiteral("Enter password:");

// Kept of the line so far: enough for any prompt, whatever came before it.
constexpr qsizetype kLineSoFarKept = 256;

// A chat or status line may end in the words of a prompt ("CHAT: Bob: my password:"): it is the
// players' or the server's text, never a prompt.
bool chatOrStatus(QStringView line)
{
    // Of a console that ends its lines with a lone CR or LF, the row the cursor is on.
    qsizetype from = line.size();
    while (from > 0 && line[from - 1] != u'\r' && line[from - 1] != u'\n')
        --from;
    line = line.sliced(from);
    const RoutedLine routed = routeLine(line);
    return routed.addChat || routed.setStatus;
}

} // namespace

class ConsoleSession::Lines : public LineAssembler::Sink
{
public:
    explicit Lines(ConsoleSession &session, bool unfinished = false) : m_session(session), m_unfinished(unfinished) {}
    void line(QStringView line) override { m_session.line(line, m_unfinished); }
    void passwordPrompt() override
    {
        exact = true;
        m_session.exactPrompt();
    }
    bool exact = false;

private:
    ConsoleSession &m_session;
    bool m_unfinished;
};

ConsoleSession::ConsoleSession(Target target, bool automatic, int acceptMs, QObject *parent)
    : QObject(parent), m_target(std::move(target)), m_automatic(automatic), m_acceptMs(acceptMs),
      m_lineWait(new QTimer(this)), m_acceptWait(new QTimer(this)), m_promptSettle(new QTimer(this))
{
    m_promptSettle->setSingleShot(true);
    connect(m_promptSettle, &QTimer::timeout, this, &ConsoleSession::promptSettled);
    m_lineWait->setSingleShot(true);
    connect(m_lineWait, &QTimer::timeout, this, &ConsoleSession::flushHeld);
    m_acceptWait->setSingleShot(true);
    connect(m_acceptWait, &QTimer::timeout, this, &ConsoleSession::acceptTimeUp);
}

ConsoleSession::~ConsoleSession()
{
    m_target.password.fill(u'\0');
    m_typedPending.fill(u'\0');
}

void ConsoleSession::opened(uint64_t connectionId)
{
    m_connectionId = connectionId;
    m_open = true;
    m_openClock.start();
    m_acceptWait->start(m_acceptMs);   // no prompt by then: a console without a password
    if (onChanged)
        onChanged();
}

void ConsoleSession::receive(QStringView chunk)
{
    if (m_ended)
        return;
    Lines sink(*this);
    m_lines.feed(chunk, sink);
    if (sink.exact) {
        m_lineSoFar.clear();
    } else {
        if (const qsizetype end = chunk.lastIndexOf(u"\r\n"); end >= 0)
            m_lineSoFar = chunk.sliced(end + 2).right(kLineSoFarKept).toString();
        else if (m_lineSoFar.endsWith(u'\r') && chunk.startsWith(u'\n'))   // a line end cut in two
            m_lineSoFar = chunk.sliced(1).right(kLineSoFarKept).toString();
        else
            m_lineSoFar.append(chunk.right(kLineSoFarKept));
        if (m_lineSoFar.size() > kLineSoFarKept)
            m_lineSoFar.remove(0, m_lineSoFar.size() - kLineSoFarKept);
    }
    // A line so far that reads as a prompt is one once it has stayed so for the settle time.
    if (!m_promptOpen && !m_lineSoFar.isEmpty() && asksForPassword(m_lineSoFar) && !chatOrStatus(m_lineSoFar))
        m_promptSettle->start(kPromptSettleMs);
    else
        m_promptSettle->stop();
    if (m_lines.holding())
        m_lineWait->start(kLineWaitMs);
    else
        m_lineWait->stop();
}

void ConsoleSession::flushHeld()
{
    // Text that has arrived but waits its turn behind a busy window is not silence; nor is an echo of
    // the password that has come in part.
    if ((dataWaiting && dataWaiting()) || m_echo.mayContinue(m_lines.held())) {
        m_lineWait->start(kLineWaitMs);
        return;
    }
    Lines sink(*this);
    m_flushing = true;
    m_lines.flush(sink);
    m_flushing = false;
}

void ConsoleSession::promptSettled()
{
    if (m_ended || m_promptOpen)
        return;
    // Text that has arrived but waits its turn may be the line end.
    if (dataWaiting && dataWaiting()) {
        m_promptSettle->start(kPromptSettleMs);
        return;
    }
    if (m_lineSoFar.isEmpty() || !asksForPassword(m_lineSoFar) || chatOrStatus(m_lineSoFar))
        return;
    m_lineSoFar.clear();   // asked once: blanks after it do not ask again
    openPrompt();
}

bool ConsoleSession::acceptTimePassed() const
{
    return m_openClock.isValid() && m_openClock.elapsed() >= m_acceptMs;
}

bool ConsoleSession::firstLogin()
{
    if (!m_accepted || m_toldLogin)
        return false;
    m_toldLogin = true;
    return true;
}

void ConsoleSession::end()
{
    if (m_ended)
        return;
    m_lineWait->stop();
    Lines sink(*this, true);
    m_flushing = true;
    m_lines.flush(sink);
    m_flushing = false;
    m_ended = true;
    m_open = false;
    m_acceptWait->stop();
    m_promptSettle->stop();
    m_typedPending.fill(u'\0');
    m_typedPending.clear();
    m_echo.reset();
    onLine = nullptr;
    onSend = nullptr;
    onAnswered = nullptr;
    onRejected = nullptr;
    onPromptOpened = nullptr;
    onPromptWithdrawn = nullptr;
    onTypedLoginAccepted = nullptr;
    onChanged = nullptr;
    dataWaiting = nullptr;
}

void ConsoleSession::line(QStringView line, bool unfinished)
{
    QString storage;
    bool echo = false;
    line = m_echo.filter(line, storage, unfinished, &echo);
    // The echo of a password is not the server's verdict on it.
    const bool complete = !m_flushing && !unfinished;
    const bool blank = trimControl(line).isEmpty();
    if (m_sentPassword && !echo && !blank && ++m_linesSinceSent >= 2)
        accept();
    // A whole line that is no prompt, once the login has had its time: the console is at work.
    if (complete && !echo && !blank && !m_loginOver && !asksForPassword(line)) {
        m_linesSeen = true;
        if (acceptTimePassed())
            m_loginOver = true;
    }
    const bool withdraw = complete && m_promptOpen && !echo && !chatOrStatus(line);
    const bool lineEnded = withdraw && (blank || asksForPassword(line));
    if (onLine)
        onLine(line, echo);
    // The prompt's line ended, or the console went on past it: it asks no more.
    if (withdraw && m_promptOpen && !m_ended)
        withdrawPrompt(lineEnded);
}

void ConsoleSession::exactPrompt()
{
    if (m_promptOpen)
        return;   // the operator is still on it
    if (m_answered && !m_accepted) {
        m_rejected = true;
        m_acceptWait->stop();
        m_sentPassword = false;
        if (onRejected)
            onRejected();
        openPrompt();
        return;
    }
    if (m_answered || m_typedAny || m_loginOver) {
        // Later on the connection: not the login the stored password was given for.
        openPrompt();
        return;
    }
    // A console that kept quiet past the accept time and asks only now (a slow or busy server) is
    // still at its login: no password has gone out on the connection, nor any line of the operator's.
    m_answered = true;
    setPromptOpen(false);
    passwordSent(m_target.password);
    if (onAnswered)
        onAnswered();
    if (onSend)
        onSend(m_target.password + QStringLiteral("\r\n"));
}

void ConsoleSession::typedPassword(const QString &text)
{
    m_typedAny = true;
    m_lineSoFar.clear();
    setPromptOpen(false);
    passwordSent(text);
    m_typedPending.fill(u'\0');
    m_typedPending = text;
}

void ConsoleSession::cancelPrompt()
{
    m_lineSoFar.clear();
    setPromptOpen(false);
    if (!m_sentPassword)
        m_acceptWait->start(m_acceptMs);   // judged by time, as a console without a password
}

void ConsoleSession::withdrawPrompt(bool lineEnded)
{
    setPromptOpen(false);
    // A login accepted before the false prompt still stands; else it is judged by time again.
    if (m_acceptedBeforePrompt && !m_sentPassword) {
        m_accepted = true;
        if (onChanged)
            onChanged();
    } else if (!m_sentPassword) {
        m_acceptWait->start(m_acceptMs);
    }
    if (onPromptWithdrawn)
        onPromptWithdrawn(lineEnded);
}

void ConsoleSession::openPrompt()
{
    m_promptSettle->stop();
    // A prompt after an accepted login starts a new one.
    const bool wasAccepted = m_accepted;
    m_acceptedBeforePrompt = wasAccepted;
    m_accepted = false;
    m_sentPassword = false;
    setPromptOpen(true);
    if (wasAccepted && onChanged)
        onChanged();
    if (onPromptOpened)
        onPromptOpened();
}

void ConsoleSession::acceptTimeUp()
{
    // An echo still coming in is not the server's silence.
    if (m_echo.mayContinue(m_lines.held())) {
        m_acceptWait->start(m_acceptMs);
        return;
    }
    if (!m_typedAny)
        m_echo.reset();
    // The console said whole lines during its login's time and asked nothing: it is at work.
    if (!m_loginOver && m_linesSeen)
        m_loginOver = true;
    accept();
}

void ConsoleSession::passwordSent(const QString &password)
{
    m_echo.answered(password);
    m_sentPassword = true;
    m_linesSinceSent = 0;
    m_acceptWait->start(m_acceptMs);
    if (m_accepted) {   // asked again later on: this login is judged anew
        m_accepted = false;
        if (onChanged)
            onChanged();
    }
}

void ConsoleSession::setPromptOpen(bool open)
{
    if (open)
        m_acceptWait->stop();   // the login waits for the operator
    if (m_promptOpen == open)
        return;
    m_promptOpen = open;
    if (onChanged)
        onChanged();
}

void ConsoleSession::accept()
{
    const bool judged = m_sentPassword;
    m_sentPassword = false;
    if (m_accepted || m_promptOpen)
        return;
    m_accepted = true;
    // A password went out and was taken, or the console worked without one: the login is over.
    if (judged || m_answered || m_typedAny)
        m_loginOver = true;
    m_rejected = false;
    QString typed = std::exchange(m_typedPending, QString());
    if (judged && !typed.isNull() && onTypedLoginAccepted)
        onTypedLoginAccepted(typed);
    typed.fill(u'\0');
    if (onChanged)
        onChanged();
}
