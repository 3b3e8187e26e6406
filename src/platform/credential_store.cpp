/*
 * Checks the arguments of each public call, builds the name the entry is kept under, and passes it
 * to the virtual functions that a concrete store overrides. An empty entry or service ends here as
 * Unavailable, before a virtual function is reached. The calls share the folder id given at
 * construction, which name_of() puts on each name. Reading several entries, opening and listing
 * have default bodies for stores that offer nothing better.
 */
#include "platform/credential_store.h"

#include "common/result.h"

namespace dorv {

std::string_view credential_fault_name(CredentialFault fault) {
  switch (fault) {
    case CredentialFault::NotFound: return "not_found";
    case CredentialFault::Unavailable: return "unavailable";
    case CredentialFault::Failed: return "failed";
    case CredentialFault::Locked: return "locked";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a name; this
  // line answers for values outside the enumeration.
  return "failed";
}

CredentialName credential_name(std::string_view entry, std::string_view service) {
  CredentialName name;
  // Entry "mail" with service "app.dorv.oauth" reserves 4 + 1 + 14 = 19 bytes for
  // "mail.app.dorv.oauth". The folder stays empty until name_of() sets it.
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

CredentialName CredentialStore::name_of(std::string_view entry, std::string_view service) const {
  CredentialName name = credential_name(entry, service);
  name.folder = folder_id_;
  return name;
}

CredentialResult<SecretString> CredentialStore::read(std::string_view entry, std::string_view service) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  return read_entry(name_of(entry, service));
}

std::vector<CredentialResult<SecretString>> CredentialStore::read_each(std::span<const std::string_view> entries,
                                                                       std::string_view service) {
  std::vector<CredentialName> names;
  std::vector<std::size_t> asked;  // the place of each openable entry among `entries`
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!openable(entries[i], service)) continue;
    names.push_back(name_of(entries[i], service));
    asked.push_back(i);
  }
  std::vector<CredentialResult<SecretString>> results;
  results.reserve(entries.size());
  // Each place starts as Unavailable, so entries skipped above keep that result without a store
  // call.
  for (std::size_t i = 0; i < entries.size(); ++i) results.emplace_back(std::unexpected(CredentialFault::Unavailable));
  if (names.empty()) return results;
  std::vector<CredentialResult<SecretString>> read = read_entries(names);
  // For entries "a", "" and "b", `asked` is {0, 2}, so read[1] lands in results[2]. The second
  // bound covers an override that returns fewer results than names.
  for (std::size_t i = 0; i < asked.size() && i < read.size(); ++i) results[asked[i]] = std::move(read[i]);
  return results;
}

// An override must keep the order of `names`, because read_each() matches results to entries by
// position alone.
std::vector<CredentialResult<SecretString>> CredentialStore::read_entries(std::span<const CredentialName> names) {
  std::vector<CredentialResult<SecretString>> results;
  results.reserve(names.size());
  for (const CredentialName& name : names) results.push_back(read_entry(name));
  return results;
}

CredentialResult<void> CredentialStore::open(std::string_view entry, std::string_view service) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  return open_entry(name_of(entry, service));
}

CredentialResult<void> CredentialStore::write(std::string_view entry, std::string_view service, std::string_view blob) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  // The limit itself is allowed: 2,560 bytes pass, 2,561 do not.
  if (blob.size() > kCredentialBlobLimit) return std::unexpected(CredentialFault::Failed);
  return write_entry(name_of(entry, service), blob);
}

CredentialResult<void> CredentialStore::erase(std::string_view entry, std::string_view service, CredentialScope scope) {
  if (!openable(entry, service)) return std::unexpected(CredentialFault::Unavailable);
  // Without a stamp of its own, this folder wrote nothing it could tell apart.
  if (scope == CredentialScope::ThisFolder && folder_id_.empty()) return std::unexpected(CredentialFault::NotFound);
  return erase_entry(name_of(entry, service), scope);
}

CredentialResult<std::vector<std::string>> CredentialStore::list(std::string_view service) {
  if (service.empty()) return std::unexpected(CredentialFault::Unavailable);
  // A store without a folder id gets an empty list as a success, not a fault.
  if (folder_id_.empty()) return std::vector<std::string>{};
  return list_entries(service, folder_id_);
}

CredentialResult<void> CredentialStore::open_entry(const CredentialName& name) {
  TRY(read_entry(name));
  return {};
}

CredentialResult<std::vector<std::string>> CredentialStore::list_entries(std::string_view, std::string_view) {
  return std::unexpected(CredentialFault::Failed);
}

bool is_entry_of(const CredentialName& name, std::string_view service) {
  // The length is compared first, which keeps the index of the full stop in range. User "a" and
  // service "c" need 3 characters, so the target "a.b.c" with 5 is refused although its start and
  // end match.
  return name.target.size() == name.user.size() + 1 + service.size() && name.target.starts_with(name.user) &&
         name.target[name.user.size()] == '.' && name.target.ends_with(service);
}

}  // namespace dorv
