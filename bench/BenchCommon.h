#pragma once

// Helpers shared by the benchmark programs and the reference programs. Qt only: the reference
// programs must not contain any of the tool's code, so nothing here includes it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <functional>
#include <random>
#include <vector>

namespace bench {

inline qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time this process has used so far (user and system, all threads), in seconds. Unlike the
// wall clock it does not grow when other jobs on the machine take the cores.
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A figure in KiB from this process's status, such as "VmRSS:".
inline qint64 statusKb(const QByteArray &field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toLongLong();
    return -1;
}

// Resident set size of this process, in KiB.
inline qint64 rssKb()
{
    return statusKb("VmRSS:");
}

// One figure for scripts/bench.sh: "RESULT <key> <value>".
inline void result(const char *key, double value)
{
    std::printf("RESULT %s %.6g\n", key, value);
    std::fflush(stdout);
}

inline void note(const QString &text)
{
    std::printf("NOTE %s\n", qPrintable(text));
    std::fflush(stdout);
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::ceil(p * double(v.size())));
    return v[std::min(v.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// Processes events until the window is mapped and has been painted once.
inline bool waitShown(QWidget &w, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (w.windowHandle() && w.windowHandle()->isExposed()) {
            w.repaint();
            QCoreApplication::processEvents();
            return true;
        }
    }
    return false;
}

// Spins the event loop for a while, so that deferred work (deleteLater, paints) settles.
inline void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// How late a 10 ms timer fires: re-armed at every shot, lateness = fire time - (arm time + 10 ms).
class LatenessProbe : public QObject
{
public:
    explicit LatenessProbe(QObject *parent = nullptr) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 late = nowNs() - m_expected;
            m_lateMs.push_back(std::max<qint64>(0, late) / 1e6);
            if (onTick)
                onTick();
            if (m_running)
                arm();
        });
    }
    void start()
    {
        m_running = true;
        arm();
    }
    void stop()
    {
        m_running = false;
        m_timer.stop();
    }
    const std::vector<double> &lateMs() const { return m_lateMs; }
    std::function<void()> onTick;

private:
    void arm()
    {
        m_expected = nowNs() + 10'000'000;
        m_timer.start(10);
    }
    QTimer m_timer;
    qint64 m_expected = 0;
    bool m_running = false;
    std::vector<double> m_lateMs;
};

// Console-like lines for the growth benchmark, the same sequence in every program: general output
// only (no status, chat or broadcast markers), 40 to 120 characters, without the line end.
class LineGenerator
{
public:
    QString next()
    {
        std::uniform_int_distribution<int> kind(0, 5), small(1, 999), big(1000, 99999), field(0, 5);
        static const char *const fields[] = {"Akua", "Omicron", "Ningues", "Zeyhines", "Haven", "Tallodar"};
        const int ms = int(m_count++ * 37 % 86400000);
        char line[256];
        const int n = std::snprintf(line, sizeof line, "[%02d:%02d:%02d.%03d] ", ms / 3600000, ms / 60000 % 60,
                                    ms / 1000 % 60, ms % 1000);
        const char *f = fields[field(m_random)];
        char *p = line + n;
        const size_t room = sizeof line - size_t(n);
        switch (kind(m_random)) {
        case 0: std::snprintf(p, room, "Playfield '%s': saved %d structures (%d blocks) in %d ms", f,
                              small(m_random), big(m_random), small(m_random)); break;
        case 1: std::snprintf(p, room, "Entity %d entered playfield '%s'", big(m_random), f); break;
        case 2: std::snprintf(p, room, "Playfield '%s': %d drones spawned near base %d", f,
                              small(m_random) % 12 + 1, big(m_random)); break;
        case 3: std::snprintf(p, room, "Autosave: %d of 6 playfields written, next in %d s",
                              small(m_random) % 6 + 1, small(m_random)); break;
        case 4: std::snprintf(p, room, "Playfield '%s': physics step took %d ms, %d bodies awake", f,
                              small(m_random), big(m_random)); break;
        default: std::snprintf(p, room, "Structure %d on '%s' decayed: %d blocks removed, owner %d",
                               big(m_random), f, small(m_random), big(m_random)); break;
        }
        return QString::fromLatin1(line);
    }

private:
    std::mt19937 m_random{0x6b6f7276};
    qint64 m_count = 0;
};

// The start of this process's measurement, handed over by the launcher as bash's $EPOCHREALTIME
// ("seconds.microseconds", taken just before it forked and executed us); 0 when absent.
inline qint64 launchRealtimeNs()
{
    QByteArray v = qgetenv("KB_T0");
    if (v.isEmpty())
        return 0;
    const QList<QByteArray> parts = v.replace(',', '.').split('.');
    const qint64 sec = parts.value(0).toLongLong();
    QByteArray frac = parts.value(1);
    frac = frac.leftJustified(9, '0').left(9);
    return sec * 1000000000 + frac.toLongLong();
}

inline qint64 realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reports the first paint of a window: the milliseconds since launch, then the idle RSS a while later,
// then ends the event loop.
class ShownProbe : public QObject
{
public:
    ShownProbe(QWidget *window, int idleMs) : m_window(window), m_idleMs(idleMs) { window->installEventFilter(this); }
    std::function<void()> beforeQuit;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            const qint64 t0 = launchRealtimeNs();
            // Measured after this first paint has run, so it counts.
            QTimer::singleShot(0, this, [this, t0] {
                if (t0 > 0)
                    result("shown_ms", (realtimeNs() - t0) / 1e6);
                QTimer::singleShot(m_idleMs, this, [this] {
                    result("idle_rss_kb", double(rssKb()));
                    if (beforeQuit)
                        beforeQuit();
                    QCoreApplication::quit();
                });
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    int m_idleMs;
    bool m_seen = false;
};

} // namespace bench
