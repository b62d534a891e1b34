#pragma once

#include "settings/IniFile.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KError;
namespace filelock { class Held; }
class QObject;

namespace settingsfile {
// Why bytes read from a settings file are no settings file the tool may rewrite: text holding a
// control character other than the usual line and page breaks (a NUL, say: binary data), or text
// that is not blank yet holds no section. Empty when they are fine; an empty file is.
QString contentProblem(const QByteArray &bytes, const TIniFile &parsed);
} // namespace settingsfile

// The settings store `ini`: "KorvaneCon.ini" read once when the window is created, held in memory,
// and written when asked (the save button) and when the store is destroyed. Every write replaces the
// file whole or not at all, on a thread of its own, one at a time, always with the newest contents.
class TSettingsStore
{
public:
    // How long a write is waited for: the disk may have stopped answering.
    static constexpr std::chrono::milliseconds kWriteBound{5000};

    // Files larger than this are not read: far above any real settings file, low enough that a
    // mistaken or hostile file cannot fill memory.
    static constexpr qint64 kReadBound = 16 * 1024 * 1024;

    // Reads the file. A file that exists but cannot be read (a folder included) raises the file-open
    // error; a missing or empty one gives an empty store and is not created yet. Temporary files that
    // a run killed while writing left beside it are removed.
    // Only a regular file is ever written: a symbolic link is read (within the bound) and a device, a
    // pipe or a socket is not read at all, and either makes the store read-only, as does a file beyond
    // kReadBound or one that holds no settings (settingsfile::contentProblem). readOnlyReason() says why.
    // One copy per file (see FileLock.h): the store locks the file itself, by its identity, and a lock
    // file beside it ("<file>.lock"); when another copy, of this process or another, holds either, the
    // store is read-only and heldElsewhere(). A lock file no live process holds is taken over, whatever
    // it holds; one that cannot be told (a folder with something in it, a file system without locks)
    // makes the store read-only too, lockInDoubt(), and readOnlyReason() names the lock file.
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
    // The file had no write permission for its owner, or is no file of ours (see the constructor):
    // nothing changes and nothing is written.
    bool readOnly() const { return m_readOnly; }
    // Why the store is read-only when that is no choice of the file's owner; empty otherwise.
    const QString &readOnlyReason() const { return m_reason; }
    // Another copy of the tool has this file open.
    bool heldElsewhere() const { return m_heldElsewhere; }
    // The lock file could not be told to be free or held: heldElsewhere() too, as it may be.
    bool lockInDoubt() const { return m_lockInDoubt; }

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
    // one go; the section's other keys stay as they are. A previous count that is no number, or an
    // item holding a line break (itemlist::lineBreakProblem), throws before anything is written.
    void writeCountedList(const QString &section, const QStringList &lines);

    // Moves the file while the store lives (a server renamed): `move` does the moving on disk and
    // returns why it failed, or nothing. The store then reads and writes `to`, and the lock moves with
    // it. Refused, with why, while a write runs, while another copy holds `to`, or for a file another
    // copy holds.
    QString moveFile(const QString &to, const std::function<QString()> &move);

    // What the destructor would write.
    QByteArray contents() const { return m_ini.serialize(); }

    // Writes the file as the store now holds it, without waiting. `written` runs once on `context`'s
    // event loop: with nothing when the file is on disk, else with why not, kWriteBound passing first
    // included (the write then goes on by itself). A read-only store writes nothing and never answers.
    void writeLater(QObject *context, std::function<void(std::optional<KError>)> written);

private:
    struct Writer;
    void takeLock();
    void heldByAnother();

    QString m_path;
    QString m_canonicalPath;
    TIniFile m_ini;
    bool m_readOnly = false;
    bool m_heldElsewhere = false;
    bool m_lockInDoubt = false;
    QString m_reason;
    std::unique_ptr<filelock::Held> m_lock;
    std::shared_ptr<Writer> m_writer;
};
