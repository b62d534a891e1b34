/*
 * Decides by its prefix whether a history source is a team database or a local file, and opens
 * either one read-only.
 */
#include "history/TeamSource.h"

#include "history/TeamConnection.h"
#include "settings/IniFile.h"

#include <QFile>

namespace history {

bool isTeamAddress(const QString &source)
{
    return source.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)
           || source.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive);
}

// A missing file, an unreadable one and an absent key all give the same empty string, so a caller
// cannot tell them apart.
QString teamAddressIn(const QString &settingsFile)
{
    QFile file(settingsFile);
    // A real settings file is a few KiB; the tool reads none beyond 16 MiB either.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return {};
    return TIniFile::parse(file.readAll()).value(QStringLiteral("History"), QStringLiteral("Database")).value_or(QString()).trimmed();
}

std::unique_ptr<Db> openForReading(const QString &source)
{
    if (!isTeamAddress(source))
        return std::make_unique<Db>(source, Db::Mode::ReadOnly);
    const auto parsed = PostgresAddress::parse(source);
    // parse returns either the address or a text saying what is wrong with it; that text becomes
    // the error's message.
    if (const auto *problem = std::get_if<QString>(&parsed))
        throw DbError(Failure::Refused, *problem);
    const auto &address = std::get<PostgresAddress>(parsed);
    return std::make_unique<Db>(address, team::storedPassword(address), Db::Mode::ReadOnly);
}

} // namespace history
