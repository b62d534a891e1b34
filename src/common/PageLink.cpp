/*
 * Passes a capability's requests on to the page through the hooks it was built with. Each hook may
 * be left empty: calling an empty std::function would throw, so every method tests its hook first
 * and otherwise does nothing or returns a neutral answer. Only the player count is kept here.
 */
#include "common/PageLink.h"

PageLink::PageLink(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

PageLink::Refusal PageLink::send(Kind kind, const QString &text) const
{
    return m_hooks.send ? m_hooks.send(kind, text) : Refusal::NotConnected;
}

PageLink::Refusal PageLink::sendAsTyped(const QString &text) const
{
    // Without its own hook this falls back to a plain console send, which in turn answers
    // NotConnected when that hook is empty too.
    return m_hooks.sendAsTyped ? m_hooks.sendAsTyped(text) : send(Kind::Console, text);
}

bool PageLink::sendsToAll() const
{
    return m_hooks.sendsToAll && m_hooks.sendsToAll();
}

QString PageLink::reasonText(Refusal refusal)
{
    switch (refusal) {
    // None has no words and leaves the switch for the empty string at the end.
    case Refusal::None: break;
    case Refusal::NotConnected: return QStringLiteral("keine Verbindung / not connected");
    case Refusal::LoggingIn: return QStringLiteral("Anmeldung / logging in");
    case Refusal::PasswordPrompt: return QStringLiteral("Passwortabfrage offen / waiting for a password");
    case Refusal::Failed: return QStringLiteral("Senden fehlgeschlagen / send failed");
    }
    return {};
}

void PageLink::log(const QString &message) const
{
    if (m_hooks.log)
        m_hooks.log(message);
}

QString PageLink::pageName() const
{
    return m_hooks.pageName ? m_hooks.pageName() : QString();
}

QString PageLink::server() const
{
    return m_hooks.server ? m_hooks.server() : QString();
}

PageLink::Refusal PageLink::ask(const QString &command) const
{
    // No fallback to send() here, since that would leave a log line and a history entry.
    return m_hooks.ask ? m_hooks.ask(command) : Refusal::NotConnected;
}

void PageLink::addOutput(const QString &line) const
{
    if (m_hooks.addOutput)
        m_hooks.addOutput(line);
}

void PageLink::addTemplates(QMenu *menu, const QList<QPair<QString, QString>> &values, const QString &line) const
{
    if (m_hooks.addTemplates)
        m_hooks.addTemplates(menu, values, line);
}

void PageLink::putIntoCommandLine(const QString &text) const
{
    if (m_hooks.putIntoCommandLine)
        m_hooks.putIntoCommandLine(text);
}

void PageLink::setPlayerCount(int count)
{
    // An unchanged count emits nothing, so repeated refreshes do not disturb the listeners.
    if (count == m_playerCount)
        return;
    // Stored before the signal, so that a slot calling playerCount() already reads the new value.
    m_playerCount = count;
    emit playerCountChanged(count);
}

QString PageLink::viaText(Via via)
{
    // There is no default case: a new Via value needs its words here, or it comes out as an empty
    // string.
    switch (via) {
    case Via::Console: return QStringLiteral("Befehlszeile / Console line");
    case Via::Chat: return QStringLiteral("Chat");
    case Via::Button: return QStringLiteral("Knopf / Button");
    case Via::ToAll: return QStringLiteral("An alle Server / To all servers");
    case Via::Template: return QStringLiteral("Vorlage / Template");
    case Via::Schedule: return QStringLiteral("Zeitplan / Schedule");
    case Via::AutoChat: return QStringLiteral("AutoChat");
    case Via::AutoRestart: return QStringLiteral("AutoRestart");
    }
    return {};
}
