#pragma once
// The operating system's credential store, seen as the program needs it: one generic credential
// per (entry, service) pair, whose target name is the entry, a full stop and the service, whose
// user name is the entry, and whose secret is a byte blob of at most 2,560 bytes (the program puts
// UTF-16LE text there; this layer keeps the bytes exact and does not look inside).
//
// The outcomes the callers must tell apart are kept apart: a missing entry is not a store that
// cannot be reached, and neither is a plain failure. There is no fallback store of any kind: when
// the store cannot be reached, nothing is written anywhere else.
//
// Every call blocks until the store answers (on Linux a D-Bus round trip to the Secret Service,
// which waits for the keyring daemon and can take seconds). Call it from a worker thread, never
// from the window's thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret_string.h"

namespace dorv {

// The services whose entries go through this layer.
namespace credential_service {
inline constexpr std::string_view kCompanion = "app.dorv.companion";  // API keys, entry = connection id
inline constexpr std::string_view kOAuth = "app.dorv.oauth";
inline constexpr std::string_view kSocial = "app.dorv.social";
inline constexpr std::string_view kAccount = "app.dorv.account";
}  // namespace credential_service

// The store's maximum secret size, checked before anything is sent to the store.
inline constexpr std::size_t kCredentialBlobLimit = 2560;

enum class CredentialFault {
  NotFound,     // no entry under that name (read, erase)
  Unavailable,  // the entry cannot be opened: no store, a locked keyring, a broken connection to it
  Failed,       // the store was reached and refused the operation, or the secret is over the limit
};

std::string_view credential_fault_name(CredentialFault fault);  // "not_found", "unavailable", "failed"

template <typename T>
using CredentialResult = std::expected<T, CredentialFault>;

// How an (entry, service) pair is named inside the store. An entry is found by both names, so two
// pairs whose target names happen to coincide ("a.b" in "c", "a" in "b.c") stay two entries.
struct CredentialName {
  std::string target;  // entry + "." + service
  std::string user;    // entry
  std::string service;  // kept for the item's label; not part of how the entry is found
};
CredentialName credential_name(std::string_view entry, std::string_view service);
// Whether a stored target and user name are those of an entry of `service` (the target is the
// user name, a full stop and the service), so that listing one service never takes in another's.
bool is_entry_of(const CredentialName& name, std::string_view service);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret bytes exactly as written, or NotFound / Unavailable / Failed.
  CredentialResult<SecretString> read(std::string_view entry, std::string_view service);
  // Creates the entry or replaces its secret. A blob over the limit is Failed without a store call.
  CredentialResult<void> write(std::string_view entry, std::string_view service, std::string_view blob);
  // Deletes the entry: success, NotFound when there was nothing to delete, or a fault.
  CredentialResult<void> erase(std::string_view entry, std::string_view service);
  // The names of the entries of one service that can be reached without asking the user: entries
  // a locked keyring holds are left out, and nothing is unlocked to list them.
  CredentialResult<std::vector<std::string>> list(std::string_view service);

 protected:
  // Reached only with a usable name (entry and service not empty) and a blob within the limit.
  virtual CredentialResult<SecretString> read_entry(const CredentialName& name) = 0;
  virtual CredentialResult<void> write_entry(const CredentialName& name, std::string_view blob) = 0;
  virtual CredentialResult<void> erase_entry(const CredentialName& name) = 0;
  // A store that cannot list its entries answers Failed.
  virtual CredentialResult<std::vector<std::string>> list_entries(std::string_view service);
};

// The Secret Service (org.freedesktop.secrets over the D-Bus session bus), with items of one schema
// of ours. Later builds must find the entries again: the schema name and the attribute names below
// are part of the stored layout and never change.
struct SecretServiceLayout {
  std::string_view schema;            // the item's "xdg:schema" attribute
  std::string_view target_attribute;  // holds CredentialName::target
  std::string_view user_attribute;    // holds CredentialName::user
};
inline constexpr SecretServiceLayout kSecretServiceLayout{"app.dorv.GenericCredential", "target", "user"};

// The item label the keyring shows its user; it names the service, never the secret.
std::string secret_service_label(std::string_view service);

std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace dorv
