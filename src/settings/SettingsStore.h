#pragma once

#include "settings/IniFile.h"

#include <QString>
#include <optional>

// The settings store `ini`: "KorvaneCon.ini" read once when the window is created, held in memory,
// and written once when the store is destroyed.
class TSettingsStore
{
public:
    // Reads the file. A file that exists but cannot be read raises the file-open error; a missing or
    // empty one gives an empty store and is not created yet.
    explicit TSettingsStore(QString filePath);
    ~TSettingsStore();   // writes the file; a failure leaves the earlier file as it was, silently

    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // "KorvaneCon.ini" in the folder of the running executable.
    static QString defaultFilePath();

    const QString &filePath() const { return m_path; }
    // The file had no write permission for its owner: nothing changes and nothing is written.
    bool readOnly() const { return m_readOnly; }

    std::optional<QString> value(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &fallback = {}) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void removeKey(const QString &section, const QString &key);
    QStringList readList(const QString &section, const QString &prefix, qint64 count) const;
    void writeList(const QString &section, const QString &prefix, const QStringList &lines, qint64 previousCount);

    // What the destructor would write.
    QByteArray contents() const { return m_ini.serialize(); }

private:
    QString m_path;
    TIniFile m_ini;
    bool m_readOnly = false;
};
