#pragma once

#include "common/TimerSchedule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <optional>
#include <variant>
#include <vector>

// A page's schedule: what to send at which time of day, or every so many minutes. Plain values in and
// out: nothing here reads a clock, sends or logs.
//
// Times of day follow the wall clock in the given time zone. A time that falls in the hour the clock
// repeats runs once (at its first passing); one that falls in the hour the clock skips runs at the first
// minute after the gap. "Every N min" entries count on a clock that keeps running through a suspend and
// ignores changes of the wall clock, from the moment the schedule started. Runs that fell due before
// the start are not made up; runs that fell due during a suspend or were jumped over by the clock come
// once, not once per missed time. A time of day runs late only within the grace time: a machine that
// wakes hours after 05:00 must not shut the server down at noon; such a run is skipped instead.
class Schedule
{
public:
    // Both clocks at one moment: the wall clock and the time since boot, suspended time included.
    struct Clock
    {
        QDateTime wall;
        qint64 bootMs = 0;
    };

    struct Entry
    {
        enum class When { Daily, Every };
        When when = When::Daily;
        QTime at;                 // Daily: hour and minute
        quint8 days = 0x7f;       // Daily: bit 0 Monday ... bit 6 Sunday
        int everyMinutes = 0;     // Every: 1 ... 10080
        bool chat = false;        // sent as a chat line, else as a console line
        QString text;             // what is sent
        QString item;             // the item as written
        bool operator==(const Entry &) const = default;
    };

    // An item that could not be read, with its key ("Item3") and why.
    struct Problem
    {
        QString key;
        QString item;
        QString reason;
        bool operator==(const Problem &) const = default;
    };

    struct Parsed
    {
        QList<Entry> entries;
        QList<Problem> problems;
    };

    // One item "<when>|<what>"; the reason ("bilingual") when it cannot be read.
    static std::variant<Entry, QString> parseItem(const QString &item);
    // Items in the order of their keys Item0, Item1, ...
    static Parsed parse(const QStringList &items);
    Schedule() = default;
    // Starts counting at `now`: nothing due before it will run.
    Schedule(QList<Entry> entries, QTimeZone zone, const Clock &now);

    const QList<Entry> &entries() const { return m_entries; }
    const QTimeZone &zone() const { return m_zone; }

    // How late a time of day may still run; a run is on time anywhere in its own minute, so a grace of
    // 0 runs only on time. The default is kDefaultGraceMinutes.
    static constexpr int kDefaultGraceMinutes = 10;
    static constexpr int kMostGraceMinutes = 7 * 24 * 60;
    void setGraceMinutes(int minutes) { m_graceMs = qint64(minutes) * 60000; }

    // The indices of the entries due at `now`, in entry order; each is taken once. Times of day that
    // passed longer ago than the grace time are taken without running: their indices go to `late`.
    QList<int> takeDue(const Clock &now, QList<int> *late = nullptr);

    // When the entry runs next, seen at `now`; invalid when it never does.
    QDateTime nextRun(int index, const Clock &now) const;
    // The earliest next run of all entries, and which entry that is (-1: none).
    std::pair<QDateTime, int> nextRun(const Clock &now) const;

    // The moment a daily entry falls on a given local date: the first of two when the clock repeats
    // the time, the end of the gap when the clock skips it.
    static QDateTime occurrence(const QDate &date, const QTime &at, const QTimeZone &zone);

private:
    struct State
    {
        TimerSchedule every;                  // Every entries
        std::optional<qint64> lastRunMs;      // Daily entries: the occurrence that ran last
    };

    // The latest occurrence of a daily entry at or before `ms`; nullopt when there is none within a week.
    std::optional<qint64> latestOccurrence(const Entry &entry, qint64 ms) const;
    // The first occurrence after `ms` other than `skip`.
    std::optional<qint64> firstOccurrenceAfter(const Entry &entry, qint64 ms, std::optional<qint64> skip) const;

    QList<Entry> m_entries;
    QTimeZone m_zone;
    std::vector<State> m_states;
    qint64 m_checkedWallMs = 0;   // the wall clock at the last look
    qint64 m_graceMs = qint64(kDefaultGraceMinutes) * 60000;
};
