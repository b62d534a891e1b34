/*
 * Numbers a periodic timer's events from 0, so a single count of those taken holds all progress:
 * dueCount turns a time into a count, event turns an index back into a time.
 */
#include "common/TimerSchedule.h"

#include <algorithm>
#include <functional>

TimerSchedule::TimerSchedule(qint64 startMs, uint32_t periodMs, std::vector<uint32_t> leadsMs)
    : m_start(startMs), m_period(periodMs), m_leads(std::move(leadsMs))
{
    std::erase_if(m_leads, [periodMs](uint32_t lead) { return lead == 0 || lead >= periodMs; });
    // Largest lead first is time order within a period, which event and dueCount both rely on.
    std::sort(m_leads.begin(), m_leads.end(), std::greater<>());
    m_leads.erase(std::unique(m_leads.begin(), m_leads.end()), m_leads.end());
}

TimerSchedule::Event TimerSchedule::event(qint64 index) const
{
    // With start 0, period 60000 and leads 10000 and 5000, index 4 is slot 1 of the second period:
    // 120000 - 5000 = 115000.
    const qint64 tickMs = m_start + (index / perPeriod() + 1) * qint64(m_period);
    const auto slot = size_t(index % perPeriod());
    if (slot == m_leads.size())
        return {tickMs, 0};
    return {tickMs - m_leads[slot], m_leads[slot]};
}

std::optional<TimerSchedule::Event> TimerSchedule::next() const
{
    if (m_period == 0)
        return std::nullopt;
    return event(m_taken);
}

std::optional<qint64> TimerSchedule::nextTickMs() const
{
    if (m_period == 0)
        return std::nullopt;
    return m_start + (m_taken / perPeriod() + 1) * qint64(m_period);
}

qint64 TimerSchedule::dueCount(qint64 nowMs) const
{
    if (m_period == 0 || nowMs < m_start)
        return 0;
    const qint64 ticks = (nowMs - m_start) / m_period;
    const qint64 nextTick = m_start + (ticks + 1) * qint64(m_period);
    // The leads already due are the first ones in the list, so their number extends the index
    // without gaps.
    const auto leads = std::count_if(m_leads.begin(), m_leads.end(),
                                     [&](uint32_t lead) { return nextTick - lead <= nowMs; });
    return ticks * perPeriod() + leads;
}

std::vector<TimerSchedule::Event> TimerSchedule::takeDue(qint64 nowMs)
{
    const qint64 due = dueCount(nowMs);
    // A repeated or earlier time takes nothing, and m_taken never moves back.
    if (due <= m_taken)
        return {};
    std::vector<Event> fire;
    // The tick that ends the period of the last due event, or the one before when that one is not due.
    const qint64 lastTick = due / perPeriod() * perPeriod() - 1;
    if (lastTick >= m_taken)
        fire.push_back(event(lastTick));
    // Equal when the latest due event is itself the tick, which must not fire twice.
    if (due - 1 > lastTick)
        fire.push_back(event(due - 1));
    m_taken = due;
    return fire;
}
