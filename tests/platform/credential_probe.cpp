// Credential-store calls in a process of its own, for the tests that need an environment the test
// process cannot change for itself (a session bus without a secret service, a dead bus, a locked
// keyring, a keyring daemon restarted between two calls): libsecret keeps its connection to the
// bus for the life of the process.
//
//   credential_probe read ENTRY SERVICE
//   credential_probe write ENTRY SERVICE SECRET
//   credential_probe erase ENTRY SERVICE
//   credential_probe shell COMMAND
//
// Given first, `--unlock-patience-ms N` makes the store give up on an unlock prompt after N ms.
//
// Several steps, separated by "--", run in order on one store:
//   credential_probe write ENTRY SERVICE SECRET -- shell COMMAND -- read ENTRY SERVICE
//
// Each store step prints "ok", followed by the secret for a read, or the fault's name.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace {

using namespace dorv;

void print_fault(CredentialFault fault) {
  const std::string_view name = credential_fault_name(fault);
  std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
}

// False for a step the probe does not know.
bool run_step(CredentialStore& store, std::span<char*> step) {
  if (step.empty()) return false;
  const std::string_view operation = step[0];
  if (operation == "shell" && step.size() == 2) {
    std::fflush(stdout);
    return std::system(step[1]) == 0;
  }
  if (step.size() < 3) return false;
  CredentialResult<void> outcome;
  if (operation == "read" && step.size() == 3) {
    auto secret = store.read(step[1], step[2]);
    if (secret) {
      std::printf("ok %.*s\n", static_cast<int>(secret->size()), secret->data());
      return true;
    }
    outcome = std::unexpected(secret.error());
  } else if (operation == "write" && step.size() == 4) {
    outcome = store.write(step[1], step[2], step[3]);
  } else if (operation == "erase" && step.size() == 3) {
    outcome = store.erase(step[1], step[2]);
  } else {
    return false;
  }
  if (outcome) {
    std::printf("ok\n");
  } else {
    print_fault(outcome.error());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
  std::unique_ptr<CredentialStore> store;
  if (arguments.size() >= 2 && std::string_view(arguments[0]) == "--unlock-patience-ms") {
    store = make_secret_service_store({}, std::chrono::milliseconds(std::stoll(arguments[1])));
    arguments = arguments.subspan(2);
  } else {
    store = make_secret_service_store();
  }
  if (arguments.empty()) {
    std::fprintf(stderr, "usage: credential_probe read|write|erase ENTRY SERVICE [SECRET] [-- STEP ...]\n");
    return 2;
  }
  std::size_t begin = 0;
  while (begin <= arguments.size()) {
    std::size_t end = begin;
    while (end < arguments.size() && std::string_view(arguments[end]) != "--") ++end;
    if (!run_step(*store, arguments.subspan(begin, end - begin))) {
      std::fprintf(stderr, "credential_probe: a step failed or is not known\n");
      return 2;
    }
    begin = end + 1;
  }
  return 0;
}
