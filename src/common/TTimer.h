#pragma once

#include <QObject>
#include <cstdint>

// A period in milliseconds and an enabled flag. Unlike QTimer it never fires with a period of 0,
// changing nothing when a value is set to what it already is, and it restarts the wait whenever the
// flag or the period really changes. A tick due while the thread is busy comes late, once.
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

signals:
    void tick();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void update();

    bool m_enabled = false;
    uint32_t m_interval = 1000;
    int m_timerId = 0;
};
