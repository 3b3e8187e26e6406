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

CredentialResult<std::vector<std::string>> CredentialStore::list(std::string_view service) {
  if (service.empty()) return std::unexpected(CredentialFault::Unavailable);
  return list_entries(service);
}

CredentialResult<std::vector<std::string>> CredentialStore::list_entries(std::string_view) {
  return std::unexpected(CredentialFault::Failed);
}

bool is_entry_of(const CredentialName& name, std::string_view service) {
  return name.target.size() == name.user.size() + 1 + service.size() && name.target.starts_with(name.user) &&
         name.target[name.user.size()] == '.' && name.target.ends_with(service);
}

}  // namespace dorv
