#pragma once
// Runs one job on the blocking-work pool and waits for its value: the capture and input steps of
// the desktop agent wait like this on the task's own worker.
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "app/async_runtime.h"

namespace dorv {

// Nothing when the job did not complete (it threw, or the pool dropped it).
template <typename T>
std::optional<T> run_on_blocking_pool(std::function<T()> job) {
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  AsyncRuntime::shared().spawn_blocking([job = std::move(job), done]() mutable {
    try {
      done->set_value(job());
    } catch (...) {
      // A job that throws did not complete. The waiter holds the promise too, so it would never
      // break: the waiter is told here.
      done->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace dorv
