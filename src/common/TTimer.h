#pragma once

#include "common/TimerSchedule.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

// A period in milliseconds and an enabled flag. Unlike QTimer it never fires with a period of 0,
// changing nothing when a value is set to what it already is, and it restarts the wait whenever the
// flag or the period really changes. Ticks fall at whole periods after that moment, however late the
// ones before came; a tick due while the thread is busy comes late, once.
class TTimer : public QObject
{
    Q_OBJECT
public:
    explicit TTimer(QObject *parent = nullptr);
    ~TTimer() override;

    bool enabled() const { return m_enabled; }
    uint32_t interval() const { return m_interval; }
    bool isTicking() const { return m_timerId != 0; }
    // Milliseconds until the next tick, or -1 when none will come.
    int remainingMs() const;

    // Raise "Nicht genügend Timer verfügbar" when the system refuses a timer; the value stays set.
    void setEnabled(bool enabled);
    void setInterval(uint32_t milliseconds);

    // Moments before every tick at which `lead` is emitted, in milliseconds before it. Only those
    // inside a period count. Setting them keeps the wait for the next tick.
    void setLeads(std::vector<uint32_t> milliseconds);

    // How many times faster than real time the timer runs: 1 for the tool; tests let a schedule of
    // minutes pass in seconds. Set it before enabling the timer.
    void setSpeedup(uint32_t factor);

    // The clock the schedule is read on, in milliseconds: time since boot, suspended time included,
    // unless another is put in (tests step one by hand). Set it before enabling the timer.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);
    // That clock: milliseconds since boot, suspended time included.
    static qint64 bootMs();

    // The system's timers count time awake only: the timer never sleeps longer than this at a time,
    // so that after a suspend what fell due meanwhile comes at most this long after waking.
    int longestWaitMs() const { return m_longestWaitMs; }
    void setLongestWaitMs(int milliseconds);

signals:
    void tick();
    // The flag changed (what shows the period may be locked while it runs).
    void enabledChanged(bool enabled);
    void lead(uint32_t milliseconds);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void update();
    bool arm();
    void disarm();
    qint64 now() const;   // on the timer's own, possibly faster, clock

    bool m_enabled = false;
    uint32_t m_interval = 1000;
    std::vector<uint32_t> m_leads;
    uint32_t m_speedup = 1;
    Clock m_clock;
    int m_longestWaitMs = 60000;
    TimerSchedule m_schedule;
    quint64 m_generation = 0;
    int m_timerId = 0;
};
