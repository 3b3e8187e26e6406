#pragma once
// The one-task gate and the stop signal that running work races against.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dorv {

// Whether the task that began at `generation` was stopped since: a stop, or the next task, moves the
// counter on.
inline bool stopped_since(const std::atomic<std::uint64_t>& task_generation, std::uint64_t generation) {
  return task_generation.load(std::memory_order_acquire) != generation;
}

// A gate with one permit, taken without waiting. The permit goes back when its holder is destroyed,
// on every path: result, failure, stop or exception.
class TaskGate {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    friend class TaskGate;
    explicit Permit(TaskGate* gate) : gate_(gate) {}
    void release() {
      if (gate_) std::exchange(gate_, nullptr)->taken_.store(false, std::memory_order_release);
    }
    TaskGate* gate_;
  };

  // A permit, or nothing when a task already holds it. Never waits.
  std::optional<Permit> try_acquire() {
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    return Permit(this);
  }

  bool is_taken() const { return taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_ = false;
};

// Wakes every wait that began before a stop; a wait that begins later is not woken by it.
class StopSignal {
 public:
  class Waiter {
   public:
    // True once a stop happened after this waiter was made.
    bool stopped() const { return signal_->epoch() != epoch_; }
    // Waits until stopped or `timeout` passes; true when stopped.
    bool wait_for(std::chrono::milliseconds timeout) const {
      return signal_->wait_past(epoch_, std::chrono::steady_clock::now() + timeout);
    }

   private:
    friend class StopSignal;
    Waiter(const StopSignal* signal, std::uint64_t epoch) : signal_(signal), epoch_(epoch) {}
    const StopSignal* signal_;
    std::uint64_t epoch_;
  };

  Waiter waiter() const { return Waiter(this, epoch()); }

  // Safe from any thread.
  void notify_waiters() {
    {
      std::lock_guard lock(mutex_);
      epoch_.fetch_add(1, std::memory_order_acq_rel);
    }
    changed_.notify_all();
  }

 private:
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  bool wait_past(std::uint64_t epoch, std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, until, [&] { return this->epoch() != epoch; });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<std::uint64_t> epoch_ = 0;
};

}  // namespace dorv
