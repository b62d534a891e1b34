/*
 * Decides whether a lost connection is tried again and how long to wait first. An attempt's
 * destination stays in m_trying until opened() moves it to m_target, so a failed attempt can fall
 * back on the earlier target. Failures and losses that warrant another try both end in
 * startWaiting(), while the prompt count lets closed() give up.
 */
#include "console/ReconnectPolicy.h"

#include "console/ReceivedText.h"

#include <algorithm>
#include <utility>

std::optional<ReconnectPolicy::Target> ReconnectPolicy::target() const
{
    return m_target;
}

void ReconnectPolicy::operatorAttempt(const Target &where)
{
    // Only a wait is interrupted; from Idle there is nothing to go back to.
    m_operatorInterrupted = m_enabled && m_target && (m_phase == Phase::Waiting || m_phase == Phase::Connected);
    if (!m_operatorInterrupted)
        m_target.reset();
    m_phase = Phase::OperatorAttempt;
    m_trying = where;
    m_promptsInRow = 0;
    m_answeredAt.reset();
    m_linesSinceAnswer = 0;
}

std::optional<ReconnectPolicy::Target> ReconnectPolicy::retry()
{
    if (m_phase != Phase::Waiting || !m_target)
        return std::nullopt;
    m_phase = Phase::Retrying;
    m_trying = m_target;
    return m_target;
}

bool ReconnectPolicy::opened()
{
    const bool automatic = m_phase == Phase::Retrying;
    if (m_trying)
        m_target = std::exchange(m_trying, std::nullopt);
    m_phase = Phase::Connected;
    m_operatorInterrupted = false;
    m_nextMs = 0;
    return automatic;
}

std::optional<int> ReconnectPolicy::attemptFailed()
{
    m_trying.reset();
    // Worked out before m_operatorInterrupted is cleared below. A wait resumed here keeps
    // doubling, because only opened() puts m_nextMs back to 0.
    const bool goOn = m_phase == Phase::Retrying || (m_phase == Phase::OperatorAttempt && m_operatorInterrupted);
    m_operatorInterrupted = false;
    if (goOn && m_target)
        return startWaiting();
    m_phase = Phase::Idle;
    m_target.reset();
    return std::nullopt;
}

std::optional<int> ReconnectPolicy::closed(int64_t nowMs)
{
    // The connection outlived the answered prompt: that login was accepted.
    if (m_answeredAt && nowMs - *m_answeredAt >= m_delays.acceptMs)
        loginAccepted();
    // m_promptsInRow is kept, so prompts add up over connections: three in a row, each lost before
    // acceptMs and before a second non-blank line, make rejected() true.
    m_answeredAt.reset();
    m_linesSinceAnswer = 0;
    if (m_enabled && m_target && !rejected())
        return startWaiting();
    m_phase = Phase::Idle;
    m_target.reset();
    return std::nullopt;
}

void ReconnectPolicy::stop()
{
    m_promptsInRow = 0;
    m_answeredAt.reset();
    m_phase = Phase::Idle;
    m_target.reset();
    m_trying.reset();
    m_operatorInterrupted = false;
}

void ReconnectPolicy::passwordPrompt(int64_t nowMs)
{
    // Asked again long after the last answer, on the same connection: that login was accepted.
    if (m_answeredAt && nowMs - *m_answeredAt >= m_delays.acceptMs)
        loginAccepted();
    ++m_promptsInRow;
    m_answeredAt = nowMs;
    m_linesSinceAnswer = 0;
}

void ReconnectPolicy::line(QStringView line)
{
    // Blank lines do not count, or an empty line after the verdict would pass for an accepted
    // login.
    if (!m_answeredAt || trimControl(line).isEmpty())
        return;
    // The first line is the verdict on the answer, whichever it is; a further one means we are in.
    if (++m_linesSinceAnswer >= 2)
        loginAccepted();
}

void ReconnectPolicy::passwordRejected()
{
    // Dropping the answer time as well keeps closed() from taking a long-lived connection for an
    // accepted login and clearing the count.
    m_promptsInRow = std::max(m_promptsInRow, 3);
    m_answeredAt.reset();
}

void ReconnectPolicy::typedLoginAccepted(const QString &host, uint16_t port, const QString &password)
{
    loginAccepted();
    for (std::optional<Target> *where : {&m_target, &m_trying})
        if (*where && (*where)->host == host && (*where)->port == port)
            (*where)->password = password;
}

void ReconnectPolicy::loginAccepted()
{
    m_promptsInRow = 0;
    m_answeredAt.reset();
    m_linesSinceAnswer = 0;
}

std::optional<int> ReconnectPolicy::startWaiting()
{
    m_phase = Phase::Waiting;
    return nextDelayMs();
}

int ReconnectPolicy::nextDelayMs()
{
    // With the default delays the waits run 5000, 10000, 20000, 40000, then 60000: 40000 is above
    // half of maxMs, so maxMs follows. Comparing with the half also keeps the doubling from
    // overflowing.
    const int delay = m_nextMs == 0 ? m_delays.firstMs : m_nextMs;
    m_nextMs = std::min(m_delays.maxMs, delay > m_delays.maxMs / 2 ? m_delays.maxMs : delay * 2);
    return std::min(delay, m_delays.maxMs);
}
