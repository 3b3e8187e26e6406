#pragma once
// The credential-store entry of this desktop's device token (service "app.dorv.account", user
// "device"). The token is stored as text, the way every secret of the program is; it lives in this
// entry and nowhere else.
//
// Every call blocks on the credential store: call them from a worker thread where possible.
#include <string_view>

#include "common/result.h"
#include "common/secret_string.h"
#include "platform/credential_store.h"

namespace dorv {

inline constexpr std::string_view kDeviceTokenEntry = "device";
inline constexpr std::string_view kAccountStorageUnavailable = "Account storage unavailable";

class AccountVaultEntry {
 public:
  explicit AccountVaultEntry(CredentialStore& store) : store_(&store) {}

  // The stored token; NotFound when there is none.
  CredentialResult<SecretString> read() const;
  // Stores the token, replacing any stored before.
  CredentialResult<void> store(std::string_view token) const;
  // Deletes the stored token; NotFound when there was none.
  CredentialResult<void> erase() const;
  // Whether a token is stored (and can be reached), without reading it.
  CredentialResult<void> exists() const;

 private:
  CredentialStore* store_;
};

// Opens the entry without reading or creating a credential; "Account storage unavailable" when the
// store cannot be reached.
Result<AccountVaultEntry> account_vault_entry(CredentialStore& store);

}  // namespace dorv
