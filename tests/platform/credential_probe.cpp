// One credential-store call in a process of its own, for the tests that need an environment the
// test process cannot change for itself (a session bus without a secret service, a dead bus, a
// locked keyring): libsecret keeps its connection to the bus for the life of the process.
//
//   credential_probe read ENTRY SERVICE
//   credential_probe write ENTRY SERVICE SECRET
//   credential_probe erase ENTRY SERVICE
//
// Prints "ok", followed by the secret for a read, or the fault's name.
#include <cstdio>
#include <string_view>

#include "platform/credential_store.h"

int main(int argc, char** argv) {
  using namespace dorv;
  if (argc < 4) {
    std::fprintf(stderr, "usage: credential_probe read|write|erase ENTRY SERVICE [SECRET]\n");
    return 2;
  }
  std::string_view operation = argv[1];
  auto store = make_secret_service_store();
  CredentialResult<void> outcome;
  if (operation == "read") {
    auto secret = store->read(argv[2], argv[3]);
    if (secret) {
      std::printf("ok %.*s\n", static_cast<int>(secret->size()), secret->data());
      return 0;
    }
    outcome = std::unexpected(secret.error());
  } else if (operation == "write" && argc == 5) {
    outcome = store->write(argv[2], argv[3], argv[4]);
  } else if (operation == "erase") {
    outcome = store->erase(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "credential_probe: unknown operation\n");
    return 2;
  }
  if (outcome) {
    std::printf("ok\n");
  } else {
    std::printf("%.*s\n", static_cast<int>(credential_fault_name(outcome.error()).size()),
                credential_fault_name(outcome.error()).data());
  }
  return 0;
}
