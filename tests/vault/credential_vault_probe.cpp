// One connection-key operation in a process of its own, for the tests that need a session bus the
// test process cannot switch to (libsecret keeps its bus connection for the process).
//
//   credential_vault_probe read-key ID | store-key ID KEY | remove-key ID
//
// Prints "ok" (followed by the key for read-key) or the operation's message.
#include <cstdio>
#include <string>
#include <string_view>

#include "vault/credential_vault.h"

int main(int argc, char** argv) {
  using namespace dorv;
  if (argc < 3) {
    std::fprintf(stderr, "usage: credential_vault_probe read-key ID | store-key ID KEY | remove-key ID\n");
    return 2;
  }
  std::string_view operation = argv[1];
  auto store = make_secret_service_store();
  Status outcome;
  if (operation == "read-key") {
    auto key = read_connection_key(*store, argv[2]);
    if (key) {
      std::printf("ok %.*s\n", static_cast<int>(key->size()), key->data());
      return 0;
    }
    outcome = failure(key.error());
  } else if (operation == "store-key" && argc == 4) {
    outcome = store_connection_key(*store, argv[2], argv[3]);
  } else if (operation == "remove-key") {
    outcome = remove_connection_key(*store, argv[2]);
  } else {
    std::fprintf(stderr, "credential_vault_probe: unknown operation\n");
    return 2;
  }
  std::printf("%s\n", outcome ? "ok" : outcome.error().c_str());
  return 0;
}
