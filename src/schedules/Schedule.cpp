/*
 * Turns item texts into entries and works out when they run, from clock readings the caller passes
 * in. Times of day are computed afresh from the calendar and compared with m_checkedWallMs, the
 * wall clock at the last takeDue(); periods are left to a TimerSchedule per entry, fed with the
 * boot clock. takeDue() alone moves this state forward, while the nextRun() calls only read it, so
 * asking for the next run never uses one up. m_states runs parallel to m_entries, index by index.
 */
#include "schedules/Schedule.h"

#include "settings/ItemList.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;
// One week, 10080 minutes; as milliseconds that is 604800000, which still fits the uint32_t period
// the constructor computes.
constexpr int kMostMinutes = 7 * 24 * 60;
const QString kChatPrefix = QStringLiteral("chat:");

// Monday first, as QDate::dayOfWeek() counts (1 = Monday).
const QStringList kDaysGerman = {QStringLiteral("mo"), QStringLiteral("di"), QStringLiteral("mi"), QStringLiteral("do"),
                                 QStringLiteral("fr"), QStringLiteral("sa"), QStringLiteral("so")};
// Both lists share their positions, as the index found in either becomes the day's bit: "fr" and
// "fri" both give 4.
const QStringList kDaysEnglish = {QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"), QStringLiteral("thu"),
                                  QStringLiteral("fri"), QStringLiteral("sat"), QStringLiteral("sun")};

QDateTime utcAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

bool onDay(const Schedule::Entry &entry, const QDate &date)
{
    return (entry.days & (1u << (date.dayOfWeek() - 1))) != 0;
}

// "HH:MM" or "H:MM", 00:00 to 23:59.
std::optional<QTime> parseTime(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int hour = m.captured(1).toInt();
    const int minute = m.captured(2).toInt();
    // The pattern lets "24:00" and "12:75" through; the range check turns them down.
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return QTime(hour, minute);
}

} // namespace

std::variant<Schedule::Entry, QString> Schedule::parseItem(const QString &item)
{
    // Such an item would not come back from the file as it was saved.
    if (QString why = itemlist::lineBreakProblem(item); !why.isEmpty())
        return why;
    // Only the first bar divides, so the command may hold more of them: "20:00|chat:a|b" sends
    // "a|b".
    const qsizetype bar = item.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return QStringLiteral("kein „|“ zwischen Zeit und Befehl / no '|' between time and command");
    const QString when = item.left(bar).simplified();
    QString what = item.mid(bar + 1).trimmed();

    Entry entry;
    entry.item = item;
    // Cut off before the test for an empty command, so "05:00|chat:" is refused as well.
    if (what.startsWith(kChatPrefix, Qt::CaseInsensitive)) {
        entry.chat = true;
        what = what.mid(kChatPrefix.size()).trimmed();
    }
    if (what.isEmpty())
        return QStringLiteral("nichts zu senden / nothing to send");
    entry.text = what;

    static const QRegularExpression every(QStringLiteral("^every (\\d+) min$"), QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = every.match(when); m.hasMatch()) {
        bool ok = false;
        const int minutes = m.captured(1).toInt(&ok);
        if (!ok || minutes < 1 || minutes > kMostMinutes)
            return QStringLiteral("Minuten nur von 1 bis %1 / minutes only from 1 to %1").arg(kMostMinutes);
        entry.when = Entry::When::Every;
        entry.everyMinutes = minutes;
        return entry;
    }

    // "[days ]HH:MM": the time is the last word, the days (if any) everything before it.
    const qsizetype space = when.lastIndexOf(QLatin1Char(' '));
    const std::optional<QTime> at = parseTime(space < 0 ? when : when.mid(space + 1));
    if (!at)
        return QStringLiteral("Zeit nicht lesbar (HH:MM oder every N min) / time not readable (HH:MM or every N min)");
    entry.at = *at;
    if (space >= 0) {
        // The default means every day, so the bits are cleared before the named days are added. A
        // day named twice changes nothing, and the two languages may be mixed, as in "Mo,wed
        // 20:00".
        entry.days = 0;
        const QStringList days = when.left(space).split(QLatin1Char(','));
        for (const QString &raw : days) {
            const QString day = raw.trimmed().toLower();
            qsizetype index = kDaysGerman.indexOf(day);
            if (index < 0)
                index = kDaysEnglish.indexOf(day);
            if (index < 0)
                return QStringLiteral("unbekannter Tag / unknown day: %1").arg(raw.trimmed());
            entry.days |= quint8(1u << index);
        }
    }
    return entry;
}

Schedule::Parsed Schedule::parse(const QStringList &items)
{
    Parsed parsed;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // An unreadable item uses up a key number but gets no place in entries: with Item1 bad,
        // Item2 becomes entry 1. Callers matching items to entries have to count the readable
        // ones.
        std::variant<Entry, QString> result = parseItem(items.at(i));
        if (Entry *entry = std::get_if<Entry>(&result))
            parsed.entries << *entry;
        else
            parsed.problems << Problem{QStringLiteral("Item%1").arg(i), items.at(i), std::get<QString>(result)};
    }
    return parsed;
}

QDateTime Schedule::occurrence(const QDate &date, const QTime &at, const QTimeZone &zone)
{
    // The clock reading taken as if it were UTC; each offset the zone has near that day says which
    // moment would read so. A reading two offsets give is the repeated hour: its first passing counts.
    const qint64 reading = QDateTime(date, at, QTimeZone::utc()).toMSecsSinceEpoch();
    std::optional<qint64> first;
    // In Central Europe 02:30 on the autumn change day fits both +2 h (00:30 UTC) and +1 h (01:30
    // UTC), and 00:30 wins. Each candidate is checked by asking the zone for its offset at that
    // very moment, since an offset from a day earlier may no longer hold.
    for (const qint64 probe : {reading - kDayMs, reading, reading + kDayMs}) {
        const int offset = zone.offsetFromUtc(utcAt(probe));
        const qint64 moment = reading - qint64(offset) * 1000;
        if (zone.offsetFromUtc(utcAt(moment)) == offset && (!first || moment < *first))
            first = moment;
    }
    if (first)
        return QDateTime::fromMSecsSinceEpoch(*first, zone);
    // No moment reads so: the clock skipped it. The change that skipped it ends the gap.
    const QTimeZone::OffsetData change = zone.nextTransition(utcAt(reading - 2 * kDayMs));
    if (!change.atUtc.isValid())
        return {};
    // In spring the same zone skips 02:30; the change is at 01:00 UTC, so the entry runs at 03:00
    // local time.
    return change.atUtc.toTimeZone(zone);
}

Schedule::Schedule(QList<Entry> entries, QTimeZone zone, const Clock &now)
    : m_entries(std::move(entries)), m_zone(std::move(zone)), m_states(size_t(m_entries.size()))
{
    m_checkedWallMs = now.wall.toMSecsSinceEpoch();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (entry.when == Entry::When::Every)
            m_states[size_t(i)].every = TimerSchedule(now.bootMs, uint32_t(entry.everyMinutes) * 60000u, {});
    }
}

std::optional<qint64> Schedule::latestOccurrence(const Entry &entry, qint64 ms) const
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, m_zone).date();
    // Eight dates, not seven: for a Monday 20:00 entry looked at on Monday 08:00, the latest
    // occurrence lies 7 days back.
    for (int back = 0; back <= 7; ++back) {
        const QDate date = today.addDays(-back);
        if (!onDay(entry, date))
            continue;
        const QDateTime at = occurrence(date, entry.at, m_zone);
        if (at.isValid() && at.toMSecsSinceEpoch() <= ms)
            return at.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

std::optional<qint64> Schedule::firstOccurrenceAfter(const Entry &entry, qint64 ms, std::optional<qint64> skip) const
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, m_zone).date();
    for (int ahead = 0; ahead <= 8; ++ahead) {
        const QDate date = today.addDays(ahead);
        if (!onDay(entry, date))
            continue;
        const QDateTime at = occurrence(date, entry.at, m_zone);
        if (at.isValid() && at.toMSecsSinceEpoch() > ms && at.toMSecsSinceEpoch() != skip)
            return at.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

QList<int> Schedule::takeDue(const Clock &now, QList<int> *late)
{
    QList<int> due;
    const qint64 wall = now.wall.toMSecsSinceEpoch();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        State &state = m_states[size_t(i)];
        if (entry.when == Entry::When::Every) {
            // Of several periods that passed unseen (a suspend), one run.
            if (!state.every.takeDue(now.bootMs).empty())
                due << int(i);
            continue;
        }
        // The clock went back: what lies between is not due again. Otherwise the latest time passed
        // since the last look runs, once, however many were passed.
        if (wall < m_checkedWallMs)
            continue;
        const std::optional<qint64> at = latestOccurrence(entry, wall);
        // lastRunMs prevents a second run after the clock was set back: run at 05:00, clock back
        // to 04:50, and 05:00 comes round again, newer than m_checkedWallMs but equal to
        // lastRunMs.
        if (!at || *at <= m_checkedWallMs || at == state.lastRunMs)
            continue;
        state.lastRunMs = at;
        // The extra minute makes the entry's whole own minute count as on time: with a grace of
        // 10, a 05:00 run may start up to 05:10:59 and is late from 05:11:00.
        if (wall - *at >= m_graceMs + 60000) {
            if (late)
                *late << int(i);
            continue;
        }
        due << int(i);
    }
    // Set even when the clock went back, so that later times count from the new reading.
    m_checkedWallMs = wall;
    return due;
}

QDateTime Schedule::nextRun(int index, const Clock &now) const
{
    if (index < 0 || index >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index);
    const State &state = m_states[size_t(index)];
    if (entry.when == Entry::When::Every) {
        const std::optional<qint64> tick = state.every.nextTickMs();
        if (!tick)
            return {};
        // Converts a boot-clock tick into wall time: tick 900000 at boot time 600000 is 5 minutes
        // from now. An overdue tick shows as now, not as a past time.
        return now.wall.addMSecs(std::max<qint64>(*tick - now.bootMs, 0)).toTimeZone(m_zone);
    }
    // A time passed since the last look and not yet taken is still to come.
    const qint64 from = std::min(m_checkedWallMs, now.wall.toMSecsSinceEpoch());
    // Leaves out the occurrence already taken, which would otherwise show up again after the clock
    // was set back.
    const std::optional<qint64> at = firstOccurrenceAfter(entry, from, state.lastRunMs);
    if (!at)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*at, m_zone);
}

std::pair<QDateTime, int> Schedule::nextRun(const Clock &now) const
{
    std::pair<QDateTime, int> best{QDateTime(), -1};
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const QDateTime at = nextRun(i, now);
        // Strictly earlier, so of entries due at the same time the first is named; takeDue() still
        // returns them all.
        if (at.isValid() && (!best.first.isValid() || at < best.first))
            best = {at, i};
    }
    return best;
}
