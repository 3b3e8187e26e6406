#pragma once
// The way into the App for work on other threads (command tasks on the workers): such work reads
// the App's members, so the App's end lets no more of it begin and waits, for a bounded time, for
// what has begun.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace dorv::shell {

class TaskGate {
 public:
  // Held for as long as a task may read the App.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }

   private:
    friend class TaskGate;
    explicit Pass(TaskGate* gate) : gate_(gate) {}
    TaskGate* gate_;
  };

  // Nothing once the gate is closed: the App is ending, and the task must leave it alone.
  std::optional<Pass> enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    ++inside_;
    return Pass(this);
  }

  // Lets nothing in any more, then waits up to `bound` for the passes given out to be let go. False
  // when some are still held then.
  bool close(std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    return left_.wait_for(lock, bound, [this] { return inside_ == 0; });
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) left_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable left_;
  int inside_ = 0;
  bool closed_ = false;
};

}  // namespace dorv::shell
