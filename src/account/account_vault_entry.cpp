#include "account/account_vault_entry.h"

#include "vault/credential_vault.h"

namespace dorv {

CredentialResult<SecretString> AccountVaultEntry::read() const {
  return read_secret(*store_, credential_service::kAccount, kDeviceTokenEntry);
}

CredentialResult<void> AccountVaultEntry::store(std::string_view token) const {
  return write_secret(*store_, credential_service::kAccount, kDeviceTokenEntry, token);
}

CredentialResult<void> AccountVaultEntry::erase() const {
  return store_->erase(kDeviceTokenEntry, credential_service::kAccount);
}

CredentialResult<void> AccountVaultEntry::exists() const {
  return store_->open(kDeviceTokenEntry, credential_service::kAccount);
}

Result<AccountVaultEntry> account_vault_entry(CredentialStore& store) {
  AccountVaultEntry entry(store);
  // An entry that holds nothing yet opens all the same; only an unreachable store is a failure.
  auto opened = entry.exists();
  if (!opened && opened.error() == CredentialFault::Unavailable) return failure(kAccountStorageUnavailable);
  return entry;
}

}  // namespace dorv
