#pragma once
// The two credential stores that store tests run against alike.
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "support/memory_credential_store.h"

namespace dorv::test {

enum class Backend { Memory, SecretService };

inline void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::Memory ? "memory" : "Secret Service");
}

// The stamp of the data folder the contract's stores write for.
inline constexpr std::string_view kContractFolder = "contract-folder";

inline std::unique_ptr<CredentialStore> make_store(Backend backend) {
  if (backend == Backend::SecretService) return make_secret_service_store(std::string(kContractFolder));
  return std::make_unique<test::MemoryCredentialStore>(std::string(kContractFolder));
}

// An entry as another data folder (`stamp`) or a build before stamps (empty) left it in the store
// that `store` is one view of.
inline CredentialResult<void> plant(Backend backend, CredentialStore& store, std::string_view entry,
                                    std::string_view service, std::string_view blob, std::string_view stamp) {
  if (backend == Backend::SecretService)
    return make_secret_service_store(std::string(stamp))->write(entry, service, blob);
  static_cast<test::MemoryCredentialStore&>(store).plant(entry, service, blob, stamp);
  return {};
}

}  // namespace dorv::test
