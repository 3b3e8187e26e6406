#pragma once
// Work started on the blocking pool at once, whose result is taken later: whoever comes first runs
// it. A caller that needs the result before the pool has started the work runs it itself, so a pool
// busy with long jobs (tool runs) never holds the caller up; a caller that comes later waits for the
// pool's run to end. The work runs once either way.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/async_runtime.h"

namespace dorv {

// `fallback` is the result when the work throws.
template <typename T>
std::function<T()> start_early(std::function<T()> work, T fallback) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::function<T()> work;
    bool claimed = false;
    std::optional<T> result;
    T fallback;
    // Runs the work when nobody has; true when this caller ran it.
    bool run_if_unclaimed() {
      std::function<T()> taken;
      {
        std::lock_guard lock(mutex);
        if (claimed) return false;
        claimed = true;
        taken = std::move(work);
      }
      std::optional<T> value;
      try {
        value = taken();
      } catch (...) {
        value = fallback;
      }
      {
        std::lock_guard lock(mutex);
        result = std::move(*value);
      }
      done.notify_all();
      return true;
    }
  };
  auto state = std::make_shared<State>();
  state->work = std::move(work);
  state->fallback = std::move(fallback);
  AsyncRuntime::shared().spawn_blocking([state] { state->run_if_unclaimed(); });
  return [state]() -> T {
    state->run_if_unclaimed();
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->result.has_value(); });
    return *state->result;
  };
}

}  // namespace dorv
