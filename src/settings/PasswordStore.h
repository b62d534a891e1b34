#pragma once

#include "common/KError.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QObject;

// The console password in the desktop's credential storage (Secret Service), one entry per settings
// file: each copy of the tool, kept in a folder of its own for its own server, has its own password.
// Every call is bounded in time; a storage that is missing, locked or silent raises an error naming the
// cause instead of blocking the window.
class TPasswordStore
{
public:
    static constexpr std::chrono::milliseconds kDefaultBound{4000};

    // account: empty means the tool's own. settingsFile: the canonical path of the settings file the
    // entry belongs to (TSettingsStore::canonicalFilePath()).
    explicit TPasswordStore(QString account = {}, QString settingsFile = {},
                            std::chrono::milliseconds bound = kDefaultBound);
    ~TPasswordStore();

    TPasswordStore(const TPasswordStore &) = delete;
    TPasswordStore &operator=(const TPasswordStore &) = delete;

    const QString &account() const { return m_account; }
    const QString &settingsFile() const { return m_settingsFile; }
    // The settings file moved (a server renamed): calls from now on are for the entry of `settingsFile`.
    void setSettingsFile(const QString &settingsFile) { m_settingsFile = settingsFile; }

    // The stored password, or nothing when the storage holds no entry for the tool.
    std::optional<QString> load();
    // What a lookup found: the password, nothing when the storage holds no entry, or why it failed.
    struct Answer
    {
        std::optional<QString> password;
        std::optional<KError> error;
    };
    // The lookup without waiting: returns at once; `answered` runs once on the event loop of the calling
    // thread when the storage answers, or with the error when the bound has passed first. It does not
    // run when `context` is destroyed before.
    void loadLater(QObject *context, std::function<void(Answer)> answered);

    // Stores the password exactly as typed; an empty one is stored as empty.
    void store(const QString &password);
    // The same without waiting, answered as loadLater answers: `stored` gets nothing once the entry
    // holds the password, or why it could not be stored (the bound passing included).
    void storeLater(QObject *context, const QString &password, std::function<void(std::optional<KError>)> stored);
    // Deletes the entry; no entry is not an error.
    void clear();
    // Deletes every entry of the tool in this user's storage (of `account` only, when given), whatever
    // settings file it belongs to. Raises the error of a storage that is missing, locked or silent.
    static void forgetAll(const QString &account = {}, std::chrono::milliseconds bound = kDefaultBound);
    // The same without waiting, answered as storeLater answers.
    void clearLater(QObject *context, std::function<void(std::optional<KError>)> cleared);

private:
    QString label() const;

    QString m_account;
    QString m_settingsFile;
    std::chrono::milliseconds m_bound;
};
