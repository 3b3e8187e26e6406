/*
 * Keeps secrets in a map keyed by target and user, with one mutex guarding the map, the faults and
 * the call counts. Reads, writes and erases go through begin() first, so an injected fault ends
 * the call before the map is looked at or changed. The test-side methods and list_entries() skip
 * begin(): they neither count as calls nor meet faults.
 */
#include "support/memory_credential_store.h"

namespace dorv::test {

// The enumerator's value is the array index, so a new operation also needs a larger
// operation_count. A second inject() replaces the first fault.
void MemoryCredentialStore::inject(CredentialOperation operation, CredentialFault fault) {
  std::lock_guard lock(mutex_);
  faults_[static_cast<std::size_t>(operation)] = fault;
}

void MemoryCredentialStore::heal(CredentialOperation operation) {
  std::lock_guard lock(mutex_);
  faults_[static_cast<std::size_t>(operation)].reset();
}

std::size_t MemoryCredentialStore::calls(CredentialOperation operation) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(operation)];
}

bool MemoryCredentialStore::contains(std::string_view entry, std::string_view service) const {
  std::lock_guard lock(mutex_);
  auto name = credential_name(entry, service);
  return entries_.contains({name.target, name.user});
}

// Stores the stamp as given, where write_entry() takes it from the name's folder, and replaces an
// entry already there.
void MemoryCredentialStore::plant(std::string_view entry, std::string_view service, std::string_view blob,
                                  std::string_view stamp) {
  std::lock_guard lock(mutex_);
  auto name = credential_name(entry, service);
  entries_.insert_or_assign({name.target, name.user}, Entry{SecretString(blob), std::string(stamp)});
}

std::optional<std::string> MemoryCredentialStore::stamp_of(std::string_view entry, std::string_view service) const {
  std::lock_guard lock(mutex_);
  auto name = credential_name(entry, service);
  auto found = entries_.find({name.target, name.user});
  if (found == entries_.end()) return std::nullopt;
  return found->second.stamp;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Takes no lock itself: the caller must already hold mutex_, which is not recursive. The count
// rises before the fault is looked up, so failed calls count too.
std::optional<CredentialFault> MemoryCredentialStore::begin(CredentialOperation operation) {
  auto index = static_cast<std::size_t>(operation);
  ++calls_[index];
  return faults_[index];
}

// The stamp is not checked, so an entry another folder wrote is still found. The caller gets a
// clone and the stored secret stays.
CredentialResult<SecretString> MemoryCredentialStore::read_entry(const CredentialName& name) {
  std::lock_guard lock(mutex_);
  if (auto fault = begin(CredentialOperation::Read)) return std::unexpected(*fault);
  auto found = entries_.find({name.target, name.user});
  if (found == entries_.end()) return std::unexpected(CredentialFault::NotFound);
  return found->second.secret.clone();
}

CredentialResult<void> MemoryCredentialStore::write_entry(const CredentialName& name, std::string_view blob) {
  std::lock_guard lock(mutex_);
  if (auto fault = begin(CredentialOperation::Write)) return std::unexpected(*fault);
  // Writing an entry again replaces its secret and its stamp.
  entries_.insert_or_assign({name.target, name.user}, Entry{SecretString(blob), name.folder});
  return {};
}

CredentialResult<void> MemoryCredentialStore::erase_entry(const CredentialName& name, CredentialScope scope) {
  std::lock_guard lock(mutex_);
  if (auto fault = begin(CredentialOperation::Erase)) return std::unexpected(*fault);
  auto found = entries_.find({name.target, name.user});
  if (found == entries_.end()) return std::unexpected(CredentialFault::NotFound);
  // An entry stamped "a" erased for folder "b" in this scope reports NotFound and stays; other
  // scopes erase it whatever its stamp.
  if (scope == CredentialScope::ThisFolder && found->second.stamp != name.folder) {
    return std::unexpected(CredentialFault::NotFound);
  }
  entries_.erase(found);
  return {};
}

CredentialResult<std::vector<std::string>> MemoryCredentialStore::list_entries(std::string_view service,
                                                                               std::string_view folder) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [key, entry] : entries_) {
    const auto& [target, user] = key;
    // Stamps must match exactly, so an entry with an empty stamp is listed only for an empty
    // folder.
    if (entry.stamp != folder) continue;
    if (is_entry_of(CredentialName{target, user, std::string(service), entry.stamp}, service)) names.push_back(user);
  }
  return names;
}

}  // namespace dorv::test
