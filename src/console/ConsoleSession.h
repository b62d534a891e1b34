#pragma once

#include "console/LineAssembler.h"
#include "console/PasswordEcho.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>

class QTimer;

// One connection to a console, from the start of its attempt to its end: where it goes, the password
// it logs in with, the unfinished line held for its rest, whether a password prompt is open, the echo
// filter and the login verdict. Its owner creates one per attempt and drops it when the connection
// ends, so nothing of one connection is ever seen by the next.
//
// The login: the exact prompt "Enter password:" is answered with the session's password only while
// the connection's login lasts. It ends, for good on the connection, when a login is accepted (by
// sign or by time), when any line goes out on the connection (the operator's, a job's, a schedule's,
// a template's), or when the server has sent a complete line that is no prompt and the accept time
// has passed since the connection opened. A console that stays silent and only then asks is still at
// its login. After that, every prompt is the operator's.
// Asked again after the tool's answer and before the login was accepted, the password was rejected:
// it is not sent again, and the prompt opens for the operator.
//
// Other prompts (asksForPassword: "Password: ", "[sudo] password for admin: ", ...) are an unfinished
// line that stays so for the settle time and is no chat or status line, however many packets it came
// in. An open prompt closes again, and the owner hears why, when its line end comes or the server
// sends a further line that is no chat or status line: it was text, or the console went on.
//
// The login is accepted when the server sends a second line after a password was sent (the first is
// its verdict), or when the connection outlives the password, or its start without a prompt, by the
// accept time; an echo still coming in holds that time back. The echo of the answered password is
// masked until the login is accepted, that of a typed one for the connection's life.
class ConsoleSession : public QObject
{
    Q_OBJECT
public:
    struct Target
    {
        QString host;
        uint16_t port = 0;
        QString password;   // the one the connection was opened with; memory only
        // "host:port", as the log, the transcript and the state field name it.
        QString name() const { return host + u':' + QString::number(port); }
    };

    static constexpr int kLineWaitMs = 100;
    // How long an unfinished line that reads as a password prompt must stay so to be one.
    static constexpr int kPromptSettleMs = 250;

    // `automatic`: started by reconnecting, not by the operator.
    ConsoleSession(Target target, bool automatic, int acceptMs, QObject *parent = nullptr);
    ~ConsoleSession() override;

    const Target &target() const { return m_target; }
    bool automatic() const { return m_automatic; }
    bool isOpen() const { return m_open; }
    uint64_t connectionId() const { return m_connectionId; }
    bool promptOpen() const { return m_promptOpen; }
    // Open, and its login not accepted yet: lines meant for the console wait.
    bool loginPending() const { return m_open && !m_accepted; }
    bool loginAccepted() const { return m_accepted; }
    bool passwordRejected() const { return m_rejected; }
    // The server was told to shut down (save and exit): its going away is expected.
    void expectClose() { m_closeExpected = true; }
    bool closeExpected() const { return m_closeExpected; }

    // The attempt opened connection `connectionId`.
    void opened(uint64_t connectionId);
    // A chunk of received text.
    void receive(QStringView chunk);
    // The server said no more for a while: a held line goes out on its own, unless it may be the
    // start of a password's echo.
    void flushHeld();
    // True the first time it is asked after the login was accepted.
    bool firstLogin();
    // The operator answered the open prompt with `text` (sent by the owner).
    void typedPassword(const QString &text);
    // The operator left the open prompt unanswered.
    void cancelPrompt();
    // A line went out on the connection (the operator's or a job's): the login is over, and the
    // stored password answers no prompt from now on.
    void lineSent() { m_loginOver = true; }
    // The connection is over: a held line goes out (its echo masked), and nothing more is reported.
    void end();

    // A line to show: already filtered; `echo` when a password was masked in it.
    std::function<void(QStringView line, bool echo)> onLine;
    // Text to send on the connection (the answer to the prompt, with its line end).
    std::function<void(const QString &text)> onSend;
    // The tool answered the prompt.
    std::function<void()> onAnswered;
    // The prompt was asked again after an answer.
    std::function<void()> onRejected;
    // A prompt opened that the operator answers.
    std::function<void()> onPromptOpened;
    // The open prompt closed by itself: its line ended (`lineEnded`), or the console went on.
    std::function<void(bool lineEnded)> onPromptWithdrawn;
    // A login answered through the password bar was accepted, with this password.
    std::function<void(const QString &password)> onTypedLoginAccepted;
    // promptOpen() or loginAccepted() changed.
    std::function<void()> onChanged;
    // Received text waits to be delivered: a held line is not silence yet.
    std::function<bool()> dataWaiting;

private:
    class Lines;
    void line(QStringView line, bool unfinished);
    void exactPrompt();
    void passwordSent(const QString &password);
    void setPromptOpen(bool open);
    void accept();
    void acceptTimeUp();
    void openPrompt();
    void promptSettled();
    void withdrawPrompt(bool lineEnded);
    bool acceptTimePassed() const;

    Target m_target;
    bool m_automatic;
    int m_acceptMs;
    uint64_t m_connectionId = 0;
    bool m_open = false;
    bool m_ended = false;

    LineAssembler m_lines;
    PasswordEcho m_echo;
    QTimer *m_lineWait;
    QTimer *m_acceptWait;   // the login is judged by time, and the echo filter ends, when it runs out
    QTimer *m_promptSettle;   // an unfinished line that reads as a prompt becomes one when it runs out
    QElapsedTimer m_openClock;
    bool m_answered = false;    // the tool answered the exact prompt
    bool m_promptOpen = false;
    bool m_rejected = false;
    bool m_accepted = false;
    bool m_closeExpected = false;
    bool m_sentPassword = false;   // a password went out and its verdict is not in yet
    int m_linesSinceSent = 0;
    bool m_toldLogin = false;
    bool m_loginOver = false;    // the stored password answers no prompt any more
    bool m_linesSeen = false;    // the server sent a whole line that is no prompt
    bool m_flushing = false;     // lines handed on now are held text, not complete lines
    bool m_acceptedBeforePrompt = false;
    bool m_typedAny = false;     // the operator typed a password on this connection
    QString m_typedPending;      // typed into the bar, its verdict not in yet; memory only
    QString m_lineSoFar;         // received since the last line end, for prompts cut into packets
};
