/*
 * Feeds a page's lines and connection events to AlertRules and turns each alert that comes back
 * into a signal for the desktop, with a log line for those from text rules. Some alerts come back
 * at once, others when their time is due, for which one single-shot timer is kept armed. Both ways
 * end in take() and then armDue(). All times are milliseconds of m_clock. load() and save() keep
 * m_items, m_events and m_rules in step with the page's settings.
 */
#include "alerts/PageAlerts.h"

#include "alerts/AlertsDialog.h"
#include "common/KError.h"
#include "settings/ItemList.h"
#include "settings/SettingsStore.h"

#include <QMenu>
#include <QTimer>

namespace {
const QString kSection = QString::fromLatin1(TPageAlerts::kSection);
const QString kEventsKey = QString::fromLatin1(TPageAlerts::kEventsKey);

// There is no default case, so a compiler can warn when a place is added. Output leaves the switch
// and shares the final return.
AlertRules::Place placeOf(PageLink::Place place)
{
    switch (place) {
    case PageLink::Place::Chat: return AlertRules::Place::Chat;
    case PageLink::Place::Status: return AlertRules::Place::Status;
    case PageLink::Place::Output: break;
    }
    return AlertRules::Place::Output;
}

// LoggedIn and Ended give no event: they neither alert nor touch the timer.
std::optional<AlertRules::Event> eventOf(PageLink::Event event)
{
    switch (event) {
    case PageLink::Event::Lost: return AlertRules::Event::Disconnected;
    case PageLink::Event::GaveUp: return AlertRules::Event::GaveUp;
    case PageLink::Event::Rejected: return AlertRules::Event::Rejected;
    case PageLink::Event::Reconnected: return AlertRules::Event::Reconnected;
    case PageLink::Event::Silent: return AlertRules::Event::Silent;
    case PageLink::Event::LoggedIn:
    case PageLink::Event::Ended: break;
    }
    return std::nullopt;
}
} // namespace

// The order matters: the clock must run before now() is first asked, and m_due must exist before
// load(), which stops it.
TPageAlerts::TPageAlerts(PageLink *link) : QObject(link), m_link(link)
{
    setObjectName(QStringLiteral("PageAlerts"));
    m_clock.start();
    m_due = new QTimer(this);
    m_due->setSingleShot(true);
    m_due->setTimerType(Qt::PreciseTimer);   // a coarse one may fire before the window ends
    connect(m_due, &QTimer::timeout, this, &TPageAlerts::dueTimer);
    connect(link, &PageLink::lineRouted, this, [this](PageLink::Place place, const QString &line) {
        if (const auto alert = m_rules.line(placeOf(place), line, now()))
            take(*alert);
        for (const QString &off : m_rules.takeSwitchedOff())
            m_link->log(off);
        armDue();
    });
    connect(link, &PageLink::connectionEvent, this, [this](PageLink::Event event, const QString &) {
        if (const auto which = eventOf(event)) {
            if (const auto alert = m_rules.event(*which, now()))
                take(*alert);
            armDue();
        }
    });
    // A link without this menu still gets its alerts, only no entry for the dialog.
    if (QMenu *extras = link->extrasMenu()) {
        QAction *open = extras->addAction(QStringLiteral("Alarme … / Alerts …"), this, &TPageAlerts::openDialog);
        open->setObjectName(QStringLiteral("AlertsAction"));
    }
    load();
}

// Depends on the constructor making the object a direct child of the link under this very name.
// Null comes back for a null link and for one without alerts.
TPageAlerts *TPageAlerts::of(PageLink *link)
{
    return link ? link->findChild<TPageAlerts *>(QStringLiteral("PageAlerts"), Qt::FindDirectChildrenOnly) : nullptr;
}

// Everything is cleared first, so a missing store or a failed read leaves no rules instead of the
// old ones. A failed list does not keep the events from being read.
void TPageAlerts::load()
{
    TSettingsStore *ini = m_link->settings();
    m_items.clear();
    m_events.reset();
    if (ini) {
        try {
            m_items = ini->readCountedList(kSection).value_or(QStringList{});
        } catch (const KError &error) {
            m_link->log(QStringLiteral(": Alarmregeln nicht gelesen / Alert rules not read: ")
                        + itemlist::logText(kSection, error.message()));
        }
        m_events = ini->value(kSection, kEventsKey);
    }
    for (const QString &problem : m_rules.load(m_items, m_events))
        m_link->log(problem);
    // The armed time belonged to the rules just replaced; -1 marks that none is armed.
    m_due->stop();
    m_armedFor = -1;
}

// Without a store, or with a read-only one, nothing is written and the new rules still take effect
// in memory. A list that cannot be stored is logged, and the events are stored all the same.
void TPageAlerts::save(const QStringList &items, const std::optional<QString> &events)
{
    if (TSettingsStore *ini = m_link->settings(); ini && !ini->readOnly()) {
        try {
            ini->writeCountedList(kSection, items);
        } catch (const KError &error) {
            m_link->log(QStringLiteral(": Alarmregeln nicht gespeichert / Alert rules not saved: ")
                        + itemlist::logText(kSection, error.message()));
        }
        // No value removes the key, so that "never set" stays distinct from "set to nothing".
        if (events)
            ini->writeString(kSection, kEventsKey, *events);
        else
            ini->removeKey(kSection, kEventsKey);
        // The result comes through a callback, so the link is held by a guarded pointer and
        // checked before it is used.
        QPointer<PageLink> link = m_link;
        ini->writeLater(this, [link](std::optional<KError> error) {
            if (error && link)
                link->log(QStringLiteral(": Alarmregeln nicht gespeichert / Alert rules not saved: ") + error->message());
        });
    }
    // Reading back shows what the store really kept, and the comparison below relies on it.
    load();
    // What the settings could not keep still holds for this run.
    if (m_items != items || m_events != events) {
        // For example, a read-only store still holding A gives A back when A and B were asked for;
        // the two differ, so A and B are loaded over it.
        m_items = items;
        m_events = events;
        m_rules.load(m_items, m_events);
    }
}

QString TPageAlerts::summary() const
{
    return m_link->pageName() + QStringLiteral(" (") + m_link->server() + u')';
}

// The log gets the count of further hits on the same line, the notification on a line of its own.
// The signal goes out for connection events too; only their log line is left out.
void TPageAlerts::take(const AlertRules::Alert &alert)
{
    QString text = alert.text;
    if (alert.more > 0)
        text += u' ' + AlertRules::moreText(alert.more);
    // A connection event has its own line in the log already.
    if (!alert.event)
        m_link->log(QStringLiteral(": Alarm / Alert: ") + alert.rule + QStringLiteral(": ") + text);
    QString body = alert.text;
    if (alert.more > 0)
        body += u'\n' + AlertRules::moreText(alert.more);
    emit alerted(summary(), body, int(alert.urgency));
}

void TPageAlerts::armDue()
{
    const auto due = m_rules.nextDueMs();
    // A timer that wakes no later than needed is left alone. Armed for 5000 with 8000 due, it
    // fires at 5000 and dueTimer() arms it again; with 3000 due it is restarted at once.
    if (!due || (m_due->isActive() && m_armedFor <= *due))
        return;
    m_armedFor = *due;
    // A time already past gives 0, which fires on the next pass of the event loop, as a negative
    // interval is not valid.
    m_due->start(int(std::max<qint64>(0, *due - now())));
}

void TPageAlerts::dueTimer()
{
    // Forgotten before the alerts are taken, since the single shot is spent; armDue() then sets
    // the next time, if there is one.
    m_armedFor = -1;
    for (const AlertRules::Alert &alert : m_rules.due(now()))
        take(alert);
    armDue();
}

void TPageAlerts::test()
{
    const QString sample = m_items.isEmpty() ? QStringLiteral("Test") : QStringLiteral("Test: ") + m_items.first();
    emit testRequested(summary(), sample);
}

// open() returns at once, so no caller holds the dialog; it deletes itself on closing.
void TPageAlerts::openDialog()
{
    auto *dialog = new TAlertsDialog(this, m_link->pageWidget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
