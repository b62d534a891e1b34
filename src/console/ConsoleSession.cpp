#include "console/ConsoleSession.h"

#include "console/PasswordEcho.h"
#include "console/ReceivedText.h"

#include <QTimer>
#include <utility>

namespace {

const QString kExactPrompt = QStringLiteral("Enter password:");

// Kept of the line so far: enough for any prompt, whatever came before it.
constexpr qsizetype kLineSoFarKept = 256;

// The line so far asks for a password, as login programs and consoles word it.
bool asksForPassword(QStringView lineSoFar)
{
    const QString bare = bareText(lineSoFar);
    QStringView held(bare);
    while (!held.isEmpty() && held.back().isSpace())
        held.chop(1);
    for (QStringView word : {QStringView(u"password:"), QStringView(u"passwort:"), QStringView(u"kennwort:")})
        if (held.endsWith(word, Qt::CaseInsensitive))
            return true;
    return false;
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
      m_lineWait(new QTimer(this)), m_acceptWait(new QTimer(this))
{
    m_lineWait->setSingleShot(true);
    connect(m_lineWait, &QTimer::timeout, this, &ConsoleSession::flushHeld);
    m_acceptWait->setSingleShot(true);
    connect(m_acceptWait, &QTimer::timeout, this, &ConsoleSession::acceptTimeUp);
}

ConsoleSession::~ConsoleSession()
{
    m_target.password.fill(u'\0');
}

void ConsoleSession::opened(uint64_t connectionId)
{
    m_connectionId = connectionId;
    m_open = true;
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
        if (!m_promptOpen && asksForPassword(m_lineSoFar)) {
            m_lineSoFar.clear();   // asked once: blanks after it do not ask again
            openPrompt();
        }
    }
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
    m_lines.flush(sink);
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
    m_lines.flush(sink);
    m_ended = true;
    m_open = false;
    m_acceptWait->stop();
    m_echo.reset();
    onLine = nullptr;
    onSend = nullptr;
    onAnswered = nullptr;
    onRejected = nullptr;
    onPromptOpened = nullptr;
    onChanged = nullptr;
    dataWaiting = nullptr;
}

void ConsoleSession::line(QStringView line, bool unfinished)
{
    QString storage;
    bool echo = false;
    line = m_echo.filter(line, storage, unfinished, &echo);
    // The echo of a password is not the server's verdict on it.
    if (m_sentPassword && !echo && !trimControl(line).isEmpty() && ++m_linesSinceSent >= 2)
        accept();
    if (onLine)
        onLine(line, echo);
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
    if (m_answered || m_typedAny || m_operatorSent) {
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
}

void ConsoleSession::cancelPrompt()
{
    m_lineSoFar.clear();
    setPromptOpen(false);
    if (!m_sentPassword)
        m_acceptWait->start(m_acceptMs);   // judged by time, as a console without a password
}

void ConsoleSession::openPrompt()
{
    // A prompt after an accepted login starts a new one.
    const bool wasAccepted = m_accepted;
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
    m_sentPassword = false;
    if (m_accepted || m_promptOpen)
        return;
    m_accepted = true;
    if (onChanged)
        onChanged();
}
