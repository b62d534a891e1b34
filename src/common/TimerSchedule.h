#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

// When a periodic timer is due, worked out from the moment it started rather than from its last
// tick, so that lateness never adds up. Each period ends in a tick; "leads" are moments a fixed time
// before each tick. Times are milliseconds on one clock; nothing here reads a clock.
class TimerSchedule
{
public:
    struct Event
    {
        qint64 dueMs;
        uint32_t leadMs;   // 0: the tick itself
        bool operator==(const Event &) const = default;
    };

    TimerSchedule() = default;   // never due
    // A period of 0 is never due. Leads of 0 or of a whole period or more have no place in a period
    // and are left out; repeated ones count once.
    TimerSchedule(qint64 startMs, uint32_t periodMs, std::vector<uint32_t> leadsMs);

    qint64 startMs() const { return m_start; }
    uint32_t periodMs() const { return m_period; }
    const std::vector<uint32_t> &leadsMs() const { return m_leads; }   // largest first

    // The index-th event after the start, in time order: each period's leads, then its tick.
    Event event(qint64 index) const;
    // The first event not yet taken.
    std::optional<Event> next() const;
    std::optional<qint64> nextTickMs() const;

    // What is to happen at nowMs of the events not yet taken. Each is taken once. Of several that
    // came due together (the thread was busy or the machine asleep) only the latest still means
    // something: the last tick among them, and the last lead after it, in that order.
    std::vector<Event> takeDue(qint64 nowMs);
    // Takes, without returning them, the events due at nowMs.
    void skipDue(qint64 nowMs) { m_taken = std::max(m_taken, dueCount(nowMs)); }

private:
    qint64 dueCount(qint64 nowMs) const;   // how many events are due at nowMs, taken or not
    qint64 perPeriod() const { return qint64(m_leads.size()) + 1; }

    qint64 m_start = 0;
    uint32_t m_period = 0;
    std::vector<uint32_t> m_leads;
    qint64 m_taken = 0;
};
