#pragma once
// What the router's operations share with the rest of the program: the HTTP client, the key
// database, the credential store, the task generation and stop signal of the running task, a clock
// that tests can set, and the way out to the windows. Everything is borrowed; the runtime outlives
// every task that holds a context.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/clock.h"
#include "common/guarded.h"
#include "common/json.h"
#include "common/kinded_result.h"
#include "common/task_control.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "vault/database.h"

namespace dorv {

struct RouterContext {
  HttpClient& http;
  Guarded<Database>& vault_db;
  CredentialStore& credentials;
  const std::atomic<std::uint64_t>& task_generation;
  const StopSignal& stop_signal;
  // Milliseconds since 1970; empty reads the system clock.
  Clock clock = {};
  // Sends one event to every window. Empty, or a failed send, changes nothing for the caller.
  std::function<void(std::string_view event, const Json& payload)> emit = {};
  // The caller gave up (its own time limit): polled beside the stop signal, it drops the request in
  // flight and ends the operation as a stop would. Empty never gives up.
  std::function<bool()> abandoned = {};

  std::uint64_t now() const { return read_clock(clock); }
  std::uint64_t generation() const { return task_generation.load(std::memory_order_acquire); }
  bool is_abandoned() const { return abandoned && abandoned(); }
};

// "Stopped": a routed task or refresh ended by a stop (no full stop, unlike the commands' texts).
inline constexpr const char* kStoppedText = "Stopped";

// How a routed operation failed: stopped (the task's generation moved on, the stop signal fired or
// the caller gave up), with kStoppedText as its message, or any other way, with its own.
enum class RouteFailure { Other, Stopped };
template <typename T>
using RouteResult = KindedResult<T, RouteFailure>;

inline std::unexpected<KindedFailure<RouteFailure>> stopped_failure() {
  return failure(RouteFailure::Stopped, kStoppedText);
}

}  // namespace dorv
