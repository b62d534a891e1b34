#include "settings/PasswordStore.h"

// Placeholder until the credential storage lands.
TPasswordStore::TPasswordStore(QString account) : m_account(std::move(account)) {}
TPasswordStore::~TPasswordStore() = default;

std::optional<QString> TPasswordStore::load()
{
    return std::nullopt;
}

void TPasswordStore::store(const QString &) {}
