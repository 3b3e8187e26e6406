#pragma once
// The one value the commands share: the HTTP client, the two databases, what waits for the user,
// the one-task gate and the means to stop whatever runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "platform/default_handler.h"
#include "platform/http_client.h"
#include "vault/database.h"

namespace dorv {

class CredentialStore;
namespace shell {
class App;
}

// Defined by the ask flow and the desktop agent; the runtime only stores and empties them whole.
struct PendingAction;
struct PausedDesktopTask;

struct Runtime {
  Runtime(std::shared_ptr<HttpClient> client, Database vault, Database memory,
          std::shared_ptr<CredentialStore> store = nullptr)
      : http(std::move(client)),
        vault_db(std::move(vault)),
        memory_db(std::move(memory)),
        credentials(std::move(store)) {}

  std::shared_ptr<HttpClient> http;
  // The settings the shared client was built with. The studio, the OAuth calls and the account
  // service build a client of their own for each operation, from these, so that they reach the
  // same servers as the shared one (the test harness maps the production hosts to its fakes).
  HttpClientOptions http_settings;
  std::shared_ptr<std::atomic<std::uint64_t>> task_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  Guarded<Database> vault_db;
  Guarded<Database> memory_db;
  Guarded<std::shared_ptr<PendingAction>> pending_action;
  Guarded<std::shared_ptr<PausedDesktopTask>> paused_desktop;
  TaskGate task_gate;
  StopSignal stop_signal;
  std::atomic<bool> stop_shortcut_registered = false;
  std::atomic<bool> desktop_enabled = false;
  // The wall clock the OAuth calls read; empty reads now_ms (tests set their own).
  Clock clock;
  // The operating system's credential store: API keys and other secrets live only there.
  std::shared_ptr<CredentialStore> credentials;
  // Opens addresses with the desktop's default application.
  DefaultHandler default_handler = &launch_default_handler;
};

// The default handler of the app's runtime; the desktop's own before the runtime exists.
DefaultHandler default_handler_of(shell::App& app);

// The guard of a pending-action or paused-task lock, or "State unavailable" when it is broken.
template <typename T>
Result<typename Guarded<T>::Guard> lock_state(Guarded<T>& guarded) {
  return guarded.lock_or(kStateUnavailable);
}

// Adds 1 to the task generation, empties the pending action and the paused desktop task (each under
// its own lock, never both at once; a broken lock is skipped) and wakes every current stop wait.
// Neither waits for tasks nor releases the task gate. Safe from any thread.
void stop_running_tasks(Runtime& runtime);

}  // namespace dorv
