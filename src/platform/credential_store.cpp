#include "platform/credential_store.h"

namespace dorv {

std::string_view credential_fault_name(CredentialFault fault) {
  switch (fault) {
    case CredentialFault::NotFound: return "not_found";
    case CredentialFault::Unavailable: return "unavailable";
    case CredentialFault::Failed: return "failed";
  }
  return "failed";
}

CredentialName credential_name(std::string_view entry, std::string_view service) {
  CredentialName name;
  name.target.reserve(entry.size() + 1 + service.size());
  name.target.append(entry).append(".").append(service);
  name.user = std::string(entry);
  name.service = std::string(service);
  return name;
}

namespace {

// An entry without a name or a service cannot be opened, as the store itself would refuse it.
bool openable(std::string_view entry, std::string_view service) { return !entry.empty() && !service.empty(); }

}  // namespace

CredentialResult<SecretString> CredentialStore::read(std::string_view entry, std::string_view service) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  return read_entry(credential_name(entry, service));
}

CredentialResult<void> CredentialStore::write(std::string_view entry, std::string_view service,
                                              std::string_view blob) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  if (blob.size() > kCredentialBlobLimit) return std::unexpected(CredentialFault::Failed);
  return write_entry(credential_name(entry, service), blob);
}

CredentialResult<void> CredentialStore::erase(std::string_view entry, std::string_view service) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  return erase_entry(credential_name(entry, service));
}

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

}  // namespace dorv
