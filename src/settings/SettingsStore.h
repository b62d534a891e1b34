#pragma once

#include "settings/IniFile.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KError;
class QObject;

// The settings store `ini`: "KorvaneCon.ini" read once when the window is created, held in memory,
// and written when asked (the save button) and when the store is destroyed. Every write replaces the
// file whole or not at all, on a thread of its own, one at a time, always with the newest contents.
class TSettingsStore
{
public:
    // How long a write is waited for: the disk may have stopped answering.
    static constexpr std::chrono::milliseconds kWriteBound{5000};

    // Reads the file. A file that exists but cannot be read raises the file-open error; a missing or
    // empty one gives an empty store and is not created yet. Temporary files that a run killed while
    // writing left beside it are removed.
    explicit TSettingsStore(QString filePath);
    // Writes the file, waiting for it at most kWriteBound: a failure, or a disk that does not answer,
    // leaves the earlier file as it was, silently.
    ~TSettingsStore();

    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // "KorvaneCon.ini" beside the running executable, or in the user's configuration folder when
    // that folder may not be written (an installed copy).
    static QString defaultFilePath();

    const QString &filePath() const { return m_path; }
    // The file with every link, "." and ".." resolved, as it was at start: what the stored password
    // belongs to.
    const QString &canonicalFilePath() const { return m_canonicalPath; }
    // The file had no write permission for its owner: nothing changes and nothing is written.
    bool readOnly() const { return m_readOnly; }

    std::optional<QString> value(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &fallback = {}) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void removeKey(const QString &section, const QString &key);
    QStringList readList(const QString &section, const QString &prefix, qint64 count) const;
    void writeList(const QString &section, const QString &prefix, const QStringList &lines, qint64 previousCount);

    // A list kept as the AutoChat list is: Item0 … Item(Count−1), then "Count". Null when the section
    // has no "Count"; an empty count means no items, one that is no number throws the conversion error.
    std::optional<QStringList> readCountedList(const QString &section) const;
    // Writes `lines` as such a list, "Count" last; items the previous count covered beyond the new
    // one go. A previous count that is no number throws before anything is written.
    void writeCountedList(const QString &section, const QStringList &lines);

    // What the destructor would write.
    QByteArray contents() const { return m_ini.serialize(); }

    // Writes the file as the store now holds it, without waiting. `written` runs once on `context`'s
    // event loop: with nothing when the file is on disk, else with why not, kWriteBound passing first
    // included (the write then goes on by itself). A read-only store writes nothing and never answers.
    void writeLater(QObject *context, std::function<void(std::optional<KError>)> written);

private:
    struct Writer;

    QString m_path;
    QString m_canonicalPath;
    TIniFile m_ini;
    bool m_readOnly = false;
    std::shared_ptr<Writer> m_writer;
};
