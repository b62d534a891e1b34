/*
 * Ties a silence watch to the page's current session, turns its changes into log lines, a link
 * event and a refreshed connection display, and answers how long the silence has lasted.
 */
#include "app/Main.h"

#include "console/Silence.h"
#include "settings/SettingsStore.h"

namespace {
const QString kConn = QStringLiteral("KorvaneConn");
const QString kSilentMinutes = QStringLiteral("SilentMinutes");
} // namespace

void TForm1::watchSilence()
{
    // A session that already has its watch keeps it, so a repeated call adds no second one.
    ConsoleSession *session = m_session;
    if (!session || TSilenceWatch::of(session))
        return;
    // The limit is the one in force when the connection opened; the watch belongs to the connection.
    auto *watch = new TSilenceWatch(session, Silence::limitFromSetting(ini->value(kConn, kSilentMinutes)));
    connect(watch, &TSilenceWatch::changed, this, [this, watch](bool began) {
        // A watch whose parent is no longer the page's session speaks for an earlier connection,
        // so its change is dropped.
        if (m_session.data() != watch->parent())
            return;
        const QString where = m_session->target().name();
        if (began) {
            const QString minutes = QString::number(watch->silentMinutes().value_or(0));
            AppendLog(QStringLiteral(": Server still seit %1 min / Server silent for %1 min: ").arg(minutes) + where);
            emit m_link->connectionEvent(PageLink::Event::Silent, where);
        } else if (!watch->silentMinutes()) {
            // While minutes are still reported, a change only refreshes the display.
            AppendLog(QStringLiteral(": Server sendet wieder / Server sends again: ") + where);
        }
        showConnectionState();
    });
}

std::optional<qint64> TForm1::silentMinutes() const
{
    const TSilenceWatch *watch = TSilenceWatch::of(m_session);
    return watch ? watch->silentMinutes() : std::nullopt;
}
