#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

// Everything about connecting again after the server or the network ended a connection, in one
// place: where to (the connection that was lost), when (first after 5 s, then each wait doubled, at
// most 60 s), whether an attempt under way is the operator's or an automatic one, and whether the
// password was rejected. No sockets, no timers: the window tells it what happened and does what it
// answers. Times are milliseconds on any steady clock.
//
// Phases: Idle (nothing to connect again to) → Connected (the target is this connection) → Waiting
// (lost; the next automatic attempt comes when the wait is over) → Retrying (that attempt runs) →
// Connected or Waiting again. The operator's attempt (OperatorAttempt) may start from Idle or
// Waiting; attempts never overlap. It does not end the reconnecting it interrupts: when it fails,
// the waiting goes on towards the lost connection; when it opens a connection, that one becomes the
// target. Only a connection that opened changes the target.
//
// A rejected password: asked again on the connection that was answered, or prompts with no accepted
// login between them counted over connections. A login counts as
// accepted once the connection outlives the answered prompt by acceptMs, or the server sends a
// second line after it (the first is its verdict: "Wrong password", "Welcome"). At three, a lost
// connection is not connected again: that would only repeat the rejection.
class ReconnectPolicy
{
public:
    struct Delays
    {
        int firstMs = 5000;
        int maxMs = 60000;
        int acceptMs = 5000;
    };

    struct Target
    {
        QString host;
        uint16_t port = 0;
        QString password;   // the one the lost connection was opened with; memory only
        bool operator==(const Target &) const = default;
    };

    enum class Phase { Idle, Connected, Waiting, Retrying, OperatorAttempt };

    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }
    void setDelays(const Delays &delays) { m_delays = delays; }
    int acceptMs() const { return m_delays.acceptMs; }

    Phase phase() const { return m_phase; }
    // Where an automatic attempt goes; empty while there is nothing to connect again to.
    std::optional<Target> target() const;
    // The password was answered three times in a row without an accepted login.
    bool rejected() const { return m_promptsInRow >= 3; }

    // The operator starts an attempt to `where`. The password may have been typed anew, so the
    // count of rejected prompts starts over.
    void operatorAttempt(const Target &where);
    // The wait is over: the target to try now, or nothing when no automatic attempt is due.
    std::optional<Target> retry();
    // The attempt under way opened a connection; true when it was an automatic one.
    bool opened();
    // The attempt under way failed: the wait before the next automatic attempt, or nothing.
    std::optional<int> attemptFailed();
    // An open connection ended at `nowMs`: the wait before the next attempt, or nothing (off,
    // stopped, or the password rejected).
    std::optional<int> closed(int64_t nowMs);
    // Nothing is connected again from now on, until the operator connects (save and exit, the
    // operator's disconnect).
    void stop();

    // The console asked for the password at `nowMs` and is answered.
    void passwordPrompt(int64_t nowMs);
    // A line from the server, as received.
    void line(QStringView line);
    // The console asked again on the connection that was answered: rejected at once.
    void passwordRejected();
    // A login answered by the operator with `password` was accepted on the connection to `host` and
    // `port`: whatever was rejected before belongs to an earlier login, and going back to that
    // connection logs in with this password.
    void typedLoginAccepted(const QString &host, uint16_t port, const QString &password);

    // The wait before the next attempt; each call doubles the following one.
    int nextDelayMs();

private:
    std::optional<int> startWaiting();
    void loginAccepted();

    Delays m_delays;
    bool m_enabled = false;
    Phase m_phase = Phase::Idle;
    std::optional<Target> m_target;    // the connection to go back to
    std::optional<Target> m_trying;    // where the attempt under way goes
    bool m_operatorInterrupted = false;   // the operator's attempt paused a wait
    int m_nextMs = 0;

    int m_promptsInRow = 0;
    std::optional<int64_t> m_answeredAt;   // the last answered prompt, until its login is judged
    int m_linesSinceAnswer = 0;
};
