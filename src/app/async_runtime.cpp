#include "app/async_runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace dorv {

struct AsyncRuntime::Pools {
  // Command tasks may block on network calls, so there are always several of them.
  asio::thread_pool tasks{std::max(4u, std::thread::hardware_concurrency())};
  asio::thread_pool blocking{4};
};

AsyncRuntime::AsyncRuntime() : pools_(std::make_unique<Pools>()) {}

AsyncRuntime& AsyncRuntime::shared() {
  // Never destroyed: detached tasks may still be running when the process exits.
  static AsyncRuntime* runtime = new AsyncRuntime();
  return *runtime;
}

namespace {

// An exception that leaves a handler would leave the pool's thread too, and that ends the program.
// A job that throws has failed; whoever waits for its answer hears so through its own channel (a
// promise that is never kept, a responder that is never resolved), and the pool goes on.
auto guarded(std::move_only_function<void()> job) {
  return [job = std::move(job)]() mutable noexcept {
    try {
      job();
    } catch (...) {
    }
  };
}

}  // namespace

void AsyncRuntime::spawn(std::move_only_function<void()> task) { asio::post(pools_->tasks, guarded(std::move(task))); }

void AsyncRuntime::spawn_blocking(std::move_only_function<void()> work) {
  asio::post(pools_->blocking, guarded(std::move(work)));
}

}  // namespace dorv
