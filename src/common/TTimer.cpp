#include "common/TTimer.h"
#include "common/KError.h"

#include <QPointer>
#include <QTimerEvent>
#include <ctime>
#include <limits>

// Time since boot, including time the machine spent suspended: a schedule made before a suspend keeps
// its moments, and whatever fell due meanwhile comes once on waking. Changes of the wall clock (by
// hand, by time sync, by daylight saving) do not move it.
qint64 TTimer::bootMs()
{
    timespec ts{};
#ifdef CLOCK_BOOTTIME
    clock_gettime(CLOCK_BOOTTIME, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TTimer::TTimer(QObject *parent) : QObject(parent) {}

TTimer::~TTimer()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
}

qint64 TTimer::now() const
{
    return (m_clock ? m_clock() : bootMs()) * m_speedup;
}

void TTimer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void TTimer::setLongestWaitMs(int milliseconds)
{
    m_longestWaitMs = std::max(milliseconds, 1);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(enabled);   // the flag is set even when the system refuses the timer below
    update();
}

void TTimer::setInterval(uint32_t milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    update();
}

void TTimer::setLeads(std::vector<uint32_t> milliseconds)
{
    m_leads = std::move(milliseconds);
    if (!m_schedule.next())
        return;
    // Same start, same ticks; of the new leads only those still ahead count.
    m_schedule = TimerSchedule(m_schedule.startMs(), m_schedule.periodMs(), m_leads);
    m_schedule.skipDue(now());
    disarm();
    if (!arm())
        throw kerr::outOfTimers();
}

void TTimer::setSpeedup(uint32_t factor)
{
    m_speedup = std::max<uint32_t>(factor, 1);
}

void TTimer::update()
{
    ++m_generation;
    disarm();
    if (!m_enabled || m_interval == 0) {
        m_schedule = {};
        return;
    }
    // Longer periods than the system timer takes are clamped, as the platform's own timer does.
    const uint32_t limit = uint32_t(std::numeric_limits<int>::max());
    m_schedule = TimerSchedule(now(), std::min(m_interval, limit), m_leads);
    if (!arm())
        throw kerr::outOfTimers();
}

void TTimer::disarm()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
}

bool TTimer::arm()
{
    const std::optional<TimerSchedule::Event> next = m_schedule.next();
    if (!next)
        return true;
    const qint64 waitMs = (std::max<qint64>(next->dueMs - now(), 0) + m_speedup - 1) / m_speedup;
    m_timerId = startTimer(int(std::min<qint64>(waitMs, m_longestWaitMs)), Qt::PreciseTimer);
    return m_timerId != 0;
}

int TTimer::remainingMs() const
{
    const std::optional<qint64> tickMs = m_schedule.nextTickMs();
    if (m_timerId == 0 || !tickMs)
        return -1;
    const qint64 ms = (std::max<qint64>(*tickMs - now(), 0) + m_speedup - 1) / m_speedup;
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

void TTimer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    disarm();
    const std::vector<TimerSchedule::Event> due = m_schedule.takeDue(now());
    // Waiting again first: a handler may stop or change the timer, or open a box with its own loop.
    // Inside the event loop a refused timer cannot be reported; the timer then stays silent.
    arm();
    const quint64 generation = m_generation;
    QPointer<TTimer> self(this);
    for (const TimerSchedule::Event &e : due) {
        if (!self || m_generation != generation)
            return;
        if (e.leadMs == 0)
            emit tick();
        else
            emit lead(e.leadMs);
    }
}
