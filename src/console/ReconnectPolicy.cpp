#include "console/ReconnectPolicy.h"

#include "console/ReceivedText.h"

#include <algorithm>
#include <utility>

int ReconnectPolicy::nextDelayMs()
{
    const int delay = m_nextMs == 0 ? m_delays.firstMs : m_nextMs;
    m_nextMs = std::min(m_delays.maxMs, delay > m_delays.maxMs / 2 ? m_delays.maxMs : delay * 2);
    return std::min(delay, m_delays.maxMs);
}

bool ReconnectPolicy::passwordPrompt()
{
    m_verdictDue = true;
    if (++m_promptsInRow >= 3)
        m_gaveUp = true;
    return m_gaveUp;
}

void ReconnectPolicy::line(QStringView line)
{
    if (trimControl(line).isEmpty())
        return;
    if (std::exchange(m_verdictDue, false))
        return;
    m_promptsInRow = 0;
}

void ReconnectPolicy::restart()
{
    m_nextMs = 0;
    m_promptsInRow = 0;
    m_verdictDue = false;
    m_gaveUp = false;
}
