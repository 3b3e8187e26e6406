#include "support/memory_credential_store.h"

namespace dorv::test {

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

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<CredentialFault> MemoryCredentialStore::begin(CredentialOperation operation) {
  auto index = static_cast<std::size_t>(operation);
  ++calls_[index];
  return faults_[index];
}

CredentialResult<SecretString> MemoryCredentialStore::read_entry(const CredentialName& name) {
  std::lock_guard lock(mutex_);
  if (auto fault = begin(CredentialOperation::Read)) return std::unexpected(*fault);
  auto found = entries_.find({name.target, name.user});
  if (found == entries_.end()) return std::unexpected(CredentialFault::NotFound);
  return found->second.clone();
}

CredentialResult<void> MemoryCredentialStore::write_entry(const CredentialName& name, std::string_view blob) {
  std::lock_guard lock(mutex_);
  if (auto fault = begin(CredentialOperation::Write)) return std::unexpected(*fault);
  // Writing an entry again replaces its secret.
  entries_.insert_or_assign({name.target, name.user}, SecretString(blob));
  return {};
}

CredentialResult<void> MemoryCredentialStore::erase_entry(const CredentialName& name) {
  std::lock_guard lock(mutex_);
  if (auto fault = begin(CredentialOperation::Erase)) return std::unexpected(*fault);
  if (entries_.erase({name.target, name.user}) == 0) return std::unexpected(CredentialFault::NotFound);
  return {};
}

CredentialResult<std::vector<std::string>> MemoryCredentialStore::list_entries(std::string_view service) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [key, secret] : entries_) {
    const auto& [target, user] = key;
    if (is_entry_of(CredentialName{target, user, std::string(service)}, service)) names.push_back(user);
  }
  return names;
}

}  // namespace dorv::test
