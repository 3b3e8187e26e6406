#pragma once
// The two credential stores that store tests run against alike.
#include <memory>
#include <ostream>

#include "platform/credential_store.h"
#include "support/memory_credential_store.h"

namespace dorv::test {

enum class Backend { Memory, SecretService };

inline void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::Memory ? "memory" : "Secret Service");
}

inline std::unique_ptr<CredentialStore> make_store(Backend backend) {
  if (backend == Backend::SecretService) return make_secret_service_store();
  return std::make_unique<test::MemoryCredentialStore>();
}

}  // namespace dorv::test
