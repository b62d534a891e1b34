#include "settings/SettingsStore.h"

#include <QCoreApplication>

// Placeholder until the INI reader and writer land: holds nothing, writes nothing.
TSettingsStore::TSettingsStore(QString filePath) : m_path(std::move(filePath)) {}
TSettingsStore::~TSettingsStore() = default;

QString TSettingsStore::defaultFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/KorvaneCon.ini");
}

std::optional<QString> TSettingsStore::value(const QString &, const QString &) const
{
    return std::nullopt;
}

QString TSettingsStore::readString(const QString &section, const QString &key, const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

void TSettingsStore::writeString(const QString &, const QString &, const QString &) {}
void TSettingsStore::removeKey(const QString &, const QString &) {}
