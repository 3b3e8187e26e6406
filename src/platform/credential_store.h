#pragma once
// The operating system's credential store, seen as the program needs it: one generic credential
// per (entry, service) pair, whose target name is the entry, a full stop and the service, whose
// user name is the entry, and whose secret is a byte blob of at most 2,560 bytes (the program puts
// UTF-16LE text there; this layer keeps the bytes exact and does not look inside).
//
// Several data folders can share one store (a second copy of the program, tests run in the user's
// own session). Every entry written is stamped with the id of the data folder whose program wrote
// it, and the clean-ups that delete entries nothing lists look only at their own folder's stamp:
// an entry of another folder, or one an older build wrote without a stamp, is never theirs to
// delete. Reading and deleting by name find an entry whatever its stamp.
//
// The outcomes the callers must tell apart are kept apart: a missing entry is not a store that
// cannot be reached, and neither is a plain failure. There is no fallback store of any kind: when
// the store cannot be reached, nothing is written anywhere else.
//
// Every call blocks until the store answers (on Linux a D-Bus round trip to the Secret Service,
// which waits for the keyring daemon and can take seconds). Call it from a worker thread, never
// from the window's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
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
  Locked,       // (reads only) the entry is in a locked keyring that was not unlocked: its unlock
                // prompt was dismissed, or nobody answered it within the store's patience
};

// "not_found", "unavailable", "failed", "locked"
std::string_view credential_fault_name(CredentialFault fault);
// Whether the fault means that the store or the entry could not be reached (a locked keyring is
// one such store), as opposed to a missing entry or a refused operation.
constexpr bool is_unreachable(CredentialFault fault) {
  return fault == CredentialFault::Unavailable || fault == CredentialFault::Locked;
}

template <typename T>
using CredentialResult = Fallible<T, CredentialFault>;

// How an (entry, service) pair is named inside the store. An entry is found by both names, so two
// pairs whose target names happen to coincide ("a.b" in "c", "a" in "b.c") stay two entries.
struct CredentialName {
  std::string target;   // entry + "." + service
  std::string user;     // entry
  std::string service;  // kept for the item's label; not part of how the entry is found
  std::string folder;   // the writing data folder's stamp (empty: none); not part of how the entry is found
};
CredentialName credential_name(std::string_view entry, std::string_view service);
// Whether a stored target and user name are those of an entry of `service` (the target is the
// user name, a full stop and the service), so that listing one service never takes in another's.
bool is_entry_of(const CredentialName& name, std::string_view service);

// Which of the entries under one name an erase deletes: all of them, or only the one this data
// folder wrote (what a clean-up of leftovers may touch).
enum class CredentialScope { AnyFolder, ThisFolder };

class CredentialStore {
 public:
  // `folder_id` is the stamp of the data folder this store writes for; with none, entries are
  // written unstamped and list() finds nothing.
  explicit CredentialStore(std::string folder_id = {}) : folder_id_(std::move(folder_id)) {}
  virtual ~CredentialStore() = default;

  const std::string& folder_id() const { return folder_id_; }

  // The secret bytes exactly as written, or NotFound / Unavailable / Failed. When the name holds
  // entries of several folders (a write cut short), this folder's is read.
  CredentialResult<SecretString> read(std::string_view entry, std::string_view service);
  // Several entries of one service, each result as read() gives it, in as few round trips to the
  // store as it allows (the Secret Service: one for all the searches, one for all the secrets).
  std::vector<CredentialResult<SecretString>> read_each(std::span<const std::string_view> entries,
                                                        std::string_view service);
  // Whether the entry can be opened, without reading its secret: success when it is there,
  // NotFound when it is not, Unavailable when the store or the entry cannot be reached.
  CredentialResult<void> open(std::string_view entry, std::string_view service);
  // Creates the entry or replaces its secret, stamped with this folder's id; another entry of the
  // same name (an older build's, another folder's) is replaced by it. A blob over the limit is
  // Failed without a store call.
  CredentialResult<void> write(std::string_view entry, std::string_view service, std::string_view blob);
  // Deletes the entry: success, NotFound when there was nothing (in the scope) to delete, or a fault.
  CredentialResult<void> erase(std::string_view entry, std::string_view service,
                               CredentialScope scope = CredentialScope::AnyFolder);
  // The names of the entries of one service that this data folder wrote (stamped with its id) and
  // that can be reached without asking the user: entries a locked keyring holds are left out, and
  // nothing is unlocked to list them. Unstamped entries and other folders' are never listed.
  CredentialResult<std::vector<std::string>> list(std::string_view service);

 protected:
  // Reached only with a usable name (entry and service not empty, the folder set to this store's
  // id) and a blob within the limit.
  virtual CredentialResult<SecretString> read_entry(const CredentialName& name) = 0;
  // One read_entry after another, unless the store can do better.
  virtual std::vector<CredentialResult<SecretString>> read_entries(std::span<const CredentialName> names);
  // Reads the entry and drops its secret, unless the store can do better.
  virtual CredentialResult<void> open_entry(const CredentialName& name);
  virtual CredentialResult<void> write_entry(const CredentialName& name, std::string_view blob) = 0;
  virtual CredentialResult<void> erase_entry(const CredentialName& name, CredentialScope scope) = 0;
  // Reached only with a non-empty service and folder id. A store that cannot list its entries
  // answers Failed.
  virtual CredentialResult<std::vector<std::string>> list_entries(std::string_view service, std::string_view folder);

 private:
  CredentialName name_of(std::string_view entry, std::string_view service) const;

  std::string folder_id_;
};

// The Secret Service (org.freedesktop.secrets over the D-Bus session bus), with items of one schema
// of ours. Later builds must find the entries again: the schema name and the attribute names below
// are part of the stored layout and never change. Entries of builds before the folder stamp have
// no folder attribute; they are found by target and user as before.
struct SecretServiceLayout {
  std::string_view schema;            // the item's "xdg:schema" attribute
  std::string_view target_attribute;  // holds CredentialName::target
  std::string_view user_attribute;    // holds CredentialName::user
  std::string_view folder_attribute;  // holds CredentialName::folder; absent when that is empty
};
inline constexpr SecretServiceLayout kSecretServiceLayout{"app.dorv.GenericCredential", "target", "user", "folder"};

// The item label the keyring shows its user; it names the service, never the secret.
std::string secret_service_label(std::string_view service);

// A store that stamps what it writes with `folder_id` (see CredentialStore).
std::unique_ptr<CredentialStore> make_secret_service_store(std::string folder_id = {});
// The same store, waiting at most `unlock_patience` for an unlock prompt to be answered.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string folder_id,
                                                           std::chrono::milliseconds unlock_patience);

}  // namespace dorv
