/*
 * Tests items for storage on one line, returning an empty string or a bilingual reason, and
 * prefixes list errors for the log.
 */
#include "settings/ItemList.h"

namespace itemlist {

QString lineBreakProblem(const QString &item)
{
    if (item.contains(u'\r') || item.contains(u'\n'))
        return QStringLiteral("Zeilenumbruch im Eintrag / line break in the item");
    return {};
}

QString problem(const QString &item)
{
    if (QString why = lineBreakProblem(item); !why.isEmpty())
        return why;
    // An empty item passes, and the check keeps front() and back() off it; space (32) and tab (9)
    // fail, a no-break space (160) passes.
    if (!item.isEmpty() && (item.front().unicode() < 33 || item.back().unicode() < 33))
        return QStringLiteral("Leerraum am Anfang oder Ende / blank space at the start or end");
    return {};
}

QString logText(const QString &section, const QString &error)
{
    if (error.startsWith(u'['))
        return error;
    return QStringLiteral("[%1] Count: %2").arg(section, error);
}

} // namespace itemlist
