#pragma once

#include <QString>
#include <optional>

// The console password in the desktop's credential storage (Secret Service), one entry for the tool.
// Every call is bounded in time; a storage that is missing, locked or silent raises an error naming the
// cause instead of blocking the window.
class TPasswordStore
{
public:
    // account: which entry; empty means the tool's own.
    explicit TPasswordStore(QString account = {});
    ~TPasswordStore();

    // The stored password, or nothing when the storage holds no entry for the tool.
    std::optional<QString> load();
    void store(const QString &password);

private:
    QString m_account;
};
