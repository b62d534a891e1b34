#include "common/PageLink.h"

PageLink::PageLink(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

PageLink::Refusal PageLink::send(Kind kind, const QString &text) const
{
    return m_hooks.send ? m_hooks.send(kind, text) : Refusal::NotConnected;
}

QString PageLink::reasonText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: break;
    case Refusal::NotConnected: return QStringLiteral("keine Verbindung / not connected");
    case Refusal::LoggingIn: return QStringLiteral("Anmeldung läuft / logging in");
    case Refusal::PasswordPrompt: return QStringLiteral("wartet auf Passwort / waiting for a password");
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
