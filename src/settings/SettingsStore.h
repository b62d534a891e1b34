#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The settings store `ini`: "KorvaneCon.ini" read once when the window is created, held in memory,
// and written once when the store is destroyed.
class TSettingsStore
{
public:
    // Reads the file. A file that exists but cannot be read raises the file-open error.
    explicit TSettingsStore(QString filePath);
    ~TSettingsStore();   // writes the file; a failure leaves the earlier file as it was, silently

    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // "KorvaneCon.ini" in the folder of the running executable.
    static QString defaultFilePath();

    const QString &filePath() const { return m_path; }
    bool readOnly() const { return m_readOnly; }

    std::optional<QString> value(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &fallback = {}) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void removeKey(const QString &section, const QString &key);

private:
    QString m_path;
    bool m_readOnly = false;
};
