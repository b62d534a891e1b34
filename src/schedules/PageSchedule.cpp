/*
 * Drives one page's schedule: the settings are parsed into a Schedule, a single-shot timer wakes
 * at the next due time, and the due lines go out through the PageLink. load() is the one place
 * that fills the Schedule, and a save() that is accepted ends in it, so a change takes effect by a
 * full restart. From then on look() and arm() keep the chain going: look() takes what is due, has
 * arm() set the timer again, then sends. Nothing runs before the first load(), since the
 * constructor leaves the timer unstarted.
 */
#include "schedules/PageSchedule.h"

#include "common/KError.h"
#include "common/PageLink.h"
#include "common/TTimer.h"
#include "settings/ItemList.h"
#include "settings/SettingsStore.h"

#include <QPointer>
#include <algorithm>

const QString PageSchedule::kSection = QStringLiteral("Schedule");

namespace {
const QString kEnabled = QStringLiteral("Enabled");
const QString kGrace = QStringLiteral("Grace");
}

PageSchedule::PageSchedule(PageLink *link, QObject *parent)
    : QObject(parent), m_link(link), m_clock(&PageSchedule::systemClock), m_zone(QTimeZone::systemTimeZone())
{
    // Single-shot, so the chain goes on only because look() calls arm() again; a wake that comes
    // too soon finds nothing due and just waits once more.
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &PageSchedule::look);
}

Schedule::Clock PageSchedule::systemClock()
{
    return {QDateTime::currentDateTime(), TTimer::bootMs()};
}

void PageSchedule::setClock(ClockSource clock)
{
    m_clock = std::move(clock);
}

// load() copies the zone into the Schedule it builds, so a running schedule keeps its old zone
// until the next load().
void PageSchedule::setTimeZone(const QTimeZone &zone)
{
    m_zone = zone;
}

void PageSchedule::setLongestWaitMs(int milliseconds)
{
    // At least 1 ms: a limit of 0 would let arm() start the timer without any pause, over and
    // over.
    m_longestWaitMs = std::max(milliseconds, 1);
}

void PageSchedule::load()
{
    m_wake.stop();
    TSettingsStore *store = m_link->settings();
    m_enabled = store->readString(kSection, kEnabled).trimmed() == u"1";
    // Emptied first, so a list that cannot be read leaves nothing to run instead of the previous
    // items.
    m_items.clear();
    try {
        m_items = store->readCountedList(kSection).value_or(QStringList());
    } catch (const KError &error) {
        m_link->log(QStringLiteral(": Zeitplan nicht lesbar / Schedule not readable: %1")
                        .arg(itemlist::logText(kSection, error.message())));
    }
    const Schedule::Parsed parsed = Schedule::parse(m_items);
    m_problems = parsed.problems;
    for (const Schedule::Problem &problem : m_problems)
        m_link->log(QStringLiteral(": Zeitplan-Eintrag übergangen / Schedule item ignored (%1, %2): %3")
                        .arg(problem.key, problem.reason, problem.item));
    // When switched off, the Schedule gets no entries and arm() finds nothing to wait for, while
    // m_items and m_problems stay filled. Building it anew also restarts the periods: an "every 30
    // min" entry with 5 minutes to go waits 30 again after a save.
    m_schedule = Schedule(m_enabled ? parsed.entries : QList<Schedule::Entry>(), m_zone, m_clock());
    m_schedule.setGraceMinutes(graceMinutes());
    arm();
    emit changed();
}

void PageSchedule::save(const QStringList &items, bool enabled)
{
    TSettingsStore *store = m_link->settings();
    if (store->readOnly()) {
        m_link->log(QStringLiteral(": Zeitpläne nicht gespeichert / Schedules not saved: "
                                   "Einstellungsdatei schreibgeschützt / settings file read-only"));
        return;
    }
    try {
        store->writeCountedList(kSection, items);
    } catch (const KError &error) {
        // As every list: a count that is no number keeps the section as it is until it is mended by hand.
        m_link->log(QStringLiteral(": Zeitpläne nicht gespeichert / Schedules not saved: %1")
                        .arg(itemlist::logText(kSection, error.message())));
        return;
    }
    store->writeString(kSection, kEnabled, enabled ? QStringLiteral("1") : QStringLiteral("0"));
    // The callback may come after the page link is gone, so it holds a guarded pointer and tests
    // it.
    QPointer<PageLink> link(m_link);
    store->writeLater(this, [link](std::optional<KError> error) {
        if (error && link)
            link->log(QStringLiteral(": Zeitpläne nicht gespeichert / Schedules not saved: %1").arg(error->message()));
    });
    load();
}

QDateTime PageSchedule::nextRun(int index) const
{
    return m_schedule.nextRun(index, m_clock());
}

std::pair<QDateTime, int> PageSchedule::nextRun() const
{
    return m_schedule.nextRun(m_clock());
}

QString PageSchedule::runText(const QDateTime &when)
{
    if (!when.isValid())
        return QStringLiteral("–");
    return when.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString PageSchedule::whatText(const Schedule::Entry &entry)
{
    return entry.chat ? QStringLiteral("chat:") + entry.text : entry.text;
}

void PageSchedule::runNow(const Schedule::Entry &entry)
{
    // Stays Failed when send() throws, which gives the catch block a reason to build on.
    PageLink::Refusal refusal = PageLink::Refusal::Failed;
    QString reason;
    try {
        refusal = m_link->send(entry.chat ? PageLink::Kind::Chat : PageLink::Kind::Console, entry.text);
        reason = PageLink::reasonText(refusal);
    } catch (const KError &error) {
        // A connection found broken while sending: this run is skipped, the schedule goes on. No box:
        // nobody may be at the machine at 04:55, and the next run would stack another.
        reason = PageLink::reasonText(refusal) + QStringLiteral(": ") + error.message().trimmed();
    }
    if (refusal == PageLink::Refusal::None)
        m_link->log(QStringLiteral(": Zeitplan / Schedule: %1").arg(whatText(entry)));
    else
        m_link->log(QStringLiteral(": Zeitplan übersprungen / Schedule skipped (%1): %2").arg(reason, whatText(entry)));
}

int PageSchedule::graceMinutes() const
{
    const std::optional<QString> text = m_link->settings()->value(kSection, kGrace);
    // Missing or blank gives the default without a log line; "0" is valid, while "-1", "abc" or
    // "10081" are logged and replaced by 10.
    if (!text || text->trimmed().isEmpty())
        return Schedule::kDefaultGraceMinutes;
    bool ok = false;
    const int minutes = text->trimmed().toInt(&ok);
    if (ok && minutes >= 0 && minutes <= Schedule::kMostGraceMinutes)
        return minutes;
    m_link->log(QStringLiteral(": Zeitplan: Grace=%1 ist keine Minutenzahl von 0 bis %2 / is no number of minutes "
                               "from 0 to %2; %3 gilt / applies")
                    .arg(*text)
                    .arg(Schedule::kMostGraceMinutes)
                    .arg(Schedule::kDefaultGraceMinutes));
    return Schedule::kDefaultGraceMinutes;
}

void PageSchedule::look()
{
    QList<int> late;
    const QList<int> due = m_schedule.takeDue(m_clock(), &late);
    // Waiting again first: sending may open a box with its own event loop.
    arm();
    // A copy, because due and late index into this very list: a load() run from a box's event loop
    // while sending would replace m_schedule.
    const QList<Schedule::Entry> entries = m_schedule.entries();
    for (const int index : late)
        m_link->log(QStringLiteral(": Zeitplan übersprungen / Schedule skipped (zu spät / too late): %1")
                        .arg(whatText(entries.at(index))));
    for (const int index : due)
        runNow(entries.at(index));
    if (!due.isEmpty() || !late.isEmpty())
        emit changed();
}

void PageSchedule::arm()
{
    m_wake.stop();
    const Schedule::Clock now = m_clock();
    const QDateTime next = m_schedule.nextRun(now).first;
    if (!next.isValid())
        return;
    // With a run 3 hours away and the default limit this sleeps 60000 ms and looks again. A time
    // already past gives 0, a wake at once.
    const qint64 waitMs = std::clamp<qint64>(now.wall.msecsTo(next), 0, m_longestWaitMs);
    m_wake.start(int(waitMs));
}
