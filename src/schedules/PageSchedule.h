#pragma once

#include "schedules/Schedule.h"

#include <QObject>
#include <QTimer>
#include <functional>

class PageLink;

// One page's schedule at work: reads it from the page's settings, wakes when an entry is due and hands
// its line to the page. It looks at the wall clock at least once a minute, so that a clock set by hand
// or by the time service, or a suspend, is seen within a minute.
class PageSchedule : public QObject
{
    Q_OBJECT
public:
    static const QString kSection;   // "Schedule"

    explicit PageSchedule(PageLink *link, QObject *parent = nullptr);

    // Both clocks now; tests put in one they set by hand. Takes effect at the next load().
    using ClockSource = std::function<Schedule::Clock()>;
    void setClock(ClockSource clock);
    void setTimeZone(const QTimeZone &zone);
    // The longest sleep between two looks at the clock.
    void setLongestWaitMs(int milliseconds);
    static Schedule::Clock systemClock();

    // Reads "[Schedule]" again and starts counting from now. Items that cannot be read are logged.
    void load();

    bool enabled() const { return m_enabled; }
    QStringList items() const { return m_items; }
    const Schedule &schedule() const { return m_schedule; }
    const QList<Schedule::Problem> &problems() const { return m_problems; }
    // Stores the items and the switch in the page's settings, writes the file and starts again.
    void save(const QStringList &items, bool enabled);

    // When the entry of that index runs next; invalid when it does not (or the schedule is off).
    QDateTime nextRun(int index) const;
    std::pair<QDateTime, int> nextRun() const;
    // "18.12.2026 04:55", or "–" for none.
    static QString runText(const QDateTime &when);
    // The text of what an entry sends, as written in its item.
    static QString whatText(const Schedule::Entry &entry);

    // Sends the entry now, as its time would, and logs it the same way.
    void runNow(const Schedule::Entry &entry);

signals:
    void changed();   // loaded, saved, or an entry ran

private:
    void look();
    void arm();
    // "[Schedule] Grace=": minutes a time of day may still run late; a value that is none is logged.
    int graceMinutes() const;

    PageLink *m_link;
    ClockSource m_clock;
    QTimeZone m_zone;
    int m_longestWaitMs = 60000;
    bool m_enabled = false;
    QStringList m_items;
    QList<Schedule::Problem> m_problems;
    Schedule m_schedule;
    QTimer m_wake;
};
