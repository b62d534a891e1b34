#include "common/TTimer.h"
#include "common/KError.h"

#include <QAbstractEventDispatcher>
#include <QTimerEvent>
#include <limits>

TTimer::TTimer(QObject *parent) : QObject(parent) {}

TTimer::~TTimer()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

void TTimer::setInterval(uint32_t milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    update();
}

void TTimer::update()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    if (!m_enabled || m_interval == 0)
        return;
    // Longer periods than the system timer takes are clamped, as the platform's own timer does.
    const uint32_t limit = uint32_t(std::numeric_limits<int>::max());
    const int period = int(m_interval > limit ? limit : m_interval);
    m_timerId = startTimer(period, Qt::PreciseTimer);
    if (m_timerId == 0)
        throw kerr::outOfTimers();
}

int TTimer::remainingMs() const
{
    if (m_timerId == 0)
        return -1;
    return QAbstractEventDispatcher::instance(thread())->remainingTime(m_timerId);
}

void TTimer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        emit tick();
    else
        QObject::timerEvent(event);
}
