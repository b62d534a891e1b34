/*
 * Builds the tool's exceptions, pairing each fixed German message with its class name.
 */
#include "common/KError.h"

// The class name is kept as a bare pointer, so pass a literal. The UTF-8 copy is made from the
// member, as the parameter has been moved from by then.
KError::KError(QString message, const char *className)
    : m_message(std::move(message)), m_className(className), m_utf8(m_message.toUtf8())
{
}

namespace kerr {

KError convert(const QString &text)
{
    return KError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text), "EConvertError");
}

KError range()
{
    return KError(QStringLiteral("Fehler bei Bereichsprüfung"), "ERangeError");
}

KError overflow()
{
    return KError(QStringLiteral("Integerüberlauf"), "EIntOverflow");
}

KError outOfTimers()
{
    return KError(QStringLiteral("Nicht genügend Timer verfügbar"), "EOutOfResources");
}

} // namespace kerr
