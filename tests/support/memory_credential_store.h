#pragma once
// An in-memory credential store for tests: the operating system store's contract, with a fault that
// can be set per operation and a count of the calls that reached the store.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace dorv::test {

enum class CredentialOperation { Read, Write, Erase };

// A name or size refused before the store is not counted as a call. Safe to use from several
// threads. Each name holds one entry with the stamp of the folder that wrote it last.
class MemoryCredentialStore final : public CredentialStore {
 public:
  explicit MemoryCredentialStore(std::string folder_id = "memory-folder") : CredentialStore(std::move(folder_id)) {}

  // An entry as another folder (`stamp`), or a build without stamps (empty), left it.
  void plant(std::string_view entry, std::string_view service, std::string_view blob, std::string_view stamp);
  // The stamp of the entry of that name; nothing when there is no entry.
  std::optional<std::string> stamp_of(std::string_view entry, std::string_view service) const;

  // Every later call of that operation fails with the fault, until heal().
  void inject(CredentialOperation operation, CredentialFault fault);
  void heal(CredentialOperation operation);

  std::size_t calls(CredentialOperation operation) const;
  bool contains(std::string_view entry, std::string_view service) const;
  std::size_t size() const;

 protected:
  CredentialResult<SecretString> read_entry(const CredentialName& name) override;
  CredentialResult<void> write_entry(const CredentialName& name, std::string_view blob) override;
  CredentialResult<void> erase_entry(const CredentialName& name, CredentialScope scope) override;
  CredentialResult<std::vector<std::string>> list_entries(std::string_view service, std::string_view folder) override;

 private:
  static constexpr std::size_t operation_count = 3;

  // Counts the call; the injected fault for the operation, if any.
  std::optional<CredentialFault> begin(CredentialOperation operation);

  mutable std::mutex mutex_;
  struct Entry {
    SecretString secret;
    std::string stamp;
  };
  std::map<std::pair<std::string, std::string>, Entry> entries_;  // by (target, user)
  std::optional<CredentialFault> faults_[operation_count];
  std::size_t calls_[operation_count] = {};
};

}  // namespace dorv::test
