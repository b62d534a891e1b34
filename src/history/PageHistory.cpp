/*
 * Listens to one page's signals and turns them into calls that record history rows: chat, player
 * counts, events, sent lines, alerts and sessions. The constructor does all the wiring, and
 * afterwards the object only reacts to signals. Each row is filed under the page name, asked for
 * at the moment of recording. In the other direction, trouble and recovery of the history come
 * back as lines in the page's log, and the extras menu gets an entry that opens the history
 * window.
 */
#include "history/PageHistory.h"

#include "alerts/PageAlerts.h"
#include "history/History.h"
#include "history/HistoryText.h"
#include "players/PagePlayers.h"

#include <QDateTime>
#include <QMenu>

namespace {
// Milliseconds since the epoch, for signals that bring no time of their own. The player signals
// carry theirs, and that one is recorded instead.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

// Both pointers must be valid here: the body uses them unchecked, while the handlers test the
// members on each signal. As a child of the link, the object is deleted with it, and its
// connections end then.
TPageHistory::TPageHistory(PageLink *link, THistory *history) : QObject(link), m_link(link), m_history(history)
{
    setObjectName(QStringLiteral("PageHistory"));
    connect(link, &PageLink::lineRouted, this, [this](PageLink::Place place, const QString &line) {
        if (!m_history)
            return;
        // The general output stays in the transcript only.
        if (place == PageLink::Place::Chat) {
            const history::ChatLine chat = history::parseChat(line);
            m_history->recordChat(server(), chat.player, chat.text, now());
        } else if (place == PageLink::Place::Status) {
            // Tests whether the line held a count, not its value, so a count of 0 is recorded too.
            if (const auto players = history::playerCount(line))
                m_history->recordPlayerCount(server(), *players, now(), QStringLiteral("status"));
        }
    });
    connect(link, &PageLink::connectionEvent, this, [this](PageLink::Event event, const QString &where) {
        if (!m_history)
            return;
        // Silent and Rejected pass false here, as do LoggedIn and Reconnected.
        const bool ends = event == PageLink::Event::Lost || event == PageLink::Event::Ended || event == PageLink::Event::GaveUp;
        m_history->recordEvent(server(), eventText(event), where, now(), ends);
    });
    connect(link, &PageLink::lineSent, this, [this](PageLink::Via via, const QString &line) {
        if (m_history)
            m_history->recordAction(server(), line, PageLink::viaText(via), now());
    });
    // Looked up once: if the page has no alerts object yet, its alerts are not recorded later
    // either. The same holds for the players' list below.
    if (TPageAlerts *alerts = TPageAlerts::of(link))
        connect(alerts, &TPageAlerts::alerted, this, [this](const QString &, const QString &body, bool) {
            if (m_history)
                m_history->recordAction(server(), body, QStringLiteral("Alarm / Alert"), now());
        });
    // Sessions and counts as the players' list saw them.
    if (TPagePlayers *players = TPagePlayers::of(link)) {
        connect(players, &TPagePlayers::playerJoined, this, [this](const QString &id, const QString &name, const QDateTime &when) {
            if (m_history)
                m_history->recordPlayerJoined(server(), id, name, when.toMSecsSinceEpoch());
        });
        connect(players, &TPagePlayers::playerLeft, this, [this](const QString &id, const QString &, const QDateTime &when) {
            if (m_history)
                m_history->recordPlayerLeft(server(), id, when.toMSecsSinceEpoch());
        });
        // The tag "list" tells these counts from the "status" ones parsed out of status lines
        // above.
        connect(players, &TPagePlayers::listRead, this, [this](int count, const QDateTime &when) {
            if (m_history)
                m_history->recordPlayerCount(server(), count, when.toMSecsSinceEpoch(), QStringLiteral("list"));
        });
    }
    if (QMenu *extras = link->extrasMenu()) {
        QAction *open = extras->addAction(QStringLiteral("Verlauf … / History …"), history, &THistory::openWindow);
        open->setObjectName(QStringLiteral("HistoryAction"));
        // The window's own shortcut opens it; here it is only shown, so that pages do not compete for it.
        open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
        // With Qt's default window context, the same key on several actions in one window would be
        // ambiguous, and none of them would trigger.
        open->setShortcutContext(Qt::WidgetShortcut);
    }
    if (history->readOnly())
        link->log(QStringLiteral(": Verlauf wird nicht gespeichert, die Einstellungen sind nur lesbar / "
                                 "History not kept: the settings are read-only"));
    // At most one of the two lines appears: a problem hides the key, and with both empty nothing
    // is logged.
    if (!history->teamProblem().isEmpty())
        link->log(QStringLiteral(": Verlauf bleibt lokal / History stays local: ") + history->teamProblem());
    else if (!history->teamKey().isEmpty())
        link->log(QStringLiteral(": Verlauf in der Team-Datenbank / History in the team database: ") + history->teamKey());
    // Told once on each page, then quiet until it works again.
    connect(history, &THistory::trouble, this, [this](const QString &message) {
        if (m_link)
            m_link->log(QStringLiteral(": Verlauf nicht gespeichert / History not saved: ") + message);
    });
    connect(history, &THistory::recovered, this, [this] {
        if (m_link)
            m_link->log(QStringLiteral(": Verlauf wird wieder gespeichert / History saved again"));
    });
}

// Finds the object by the name set in the constructor and by its being a direct child of the link,
// so changing the name or the parent there breaks this lookup. Null for a null link or a page
// without history.
TPageHistory *TPageHistory::of(PageLink *link)
{
    return link ? link->findChild<TPageHistory *>(QStringLiteral("PageHistory"), Qt::FindDirectChildrenOnly) : nullptr;
}

// Empty once the link is gone.
QString TPageHistory::server() const
{
    return m_link ? m_link->pageName() : QString();
}

// The switch has no default, so a compiler that checks enum switches can warn when an event is
// added without a text; until then such an event gives an empty string.
QString TPageHistory::eventText(PageLink::Event event)
{
    switch (event) {
    case PageLink::Event::LoggedIn: return QStringLiteral("Angemeldet / Logged in");
    case PageLink::Event::Lost: return QStringLiteral("Verbindung verloren / Connection lost");
    case PageLink::Event::Ended: return QStringLiteral("Getrennt / Disconnected");
    case PageLink::Event::GaveUp: return QStringLiteral("Neuverbinden aufgegeben / Reconnecting gave up");
    case PageLink::Event::Rejected: return QStringLiteral("Passwort abgelehnt / Password rejected");
    case PageLink::Event::Reconnected: return QStringLiteral("Wieder verbunden / Reconnected");
    case PageLink::Event::Silent: return QStringLiteral("Server still / Server silent");
    }
    return {};
}
