#pragma once
// The asynchronous runtime: a pool of workers for command tasks and a separate pool for blocking
// work (file writes, capture and input, tool runs), created on first use and kept for the process.
#include <functional>
#include <memory>

namespace dorv {

class AsyncRuntime {
 public:
  static AsyncRuntime& shared();

  // Starts `task` on a worker and returns at once; nothing waits for it.
  void spawn(std::move_only_function<void()> task);
  // Runs `work` on the blocking pool.
  //
  // For both: a job that throws has failed and is dropped there; the program and the pool go on.
  // A job with an answer to give answers its failure itself (run_on_blocking_pool does).
  void spawn_blocking(std::move_only_function<void()> work);

 private:
  AsyncRuntime();
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace dorv
