#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

// The one error type of the tool. Handlers raise it; the window's guard turns it into the standard
// error box. The class name only shows in the start-up fallback box.
class KError : public std::exception
{
public:
    explicit KError(QString message, const char *className = "Exception");

    const QString &message() const noexcept { return m_message; }
    const char *className() const noexcept { return m_className; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    const char *m_className;
    QByteArray m_utf8;
};

namespace kerr {
KError convert(const QString &text);   // "'%s' ist kein gültiger Integerwert"
KError range();                        // "Fehler bei Bereichsprüfung"
KError overflow();                     // "Integerüberlauf"
KError outOfTimers();                  // "Nicht genügend Timer verfügbar"
}
