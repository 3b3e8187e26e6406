#pragma once
// A value behind a mutex that remembers when a holder ended abnormally. C++ mutexes forget that, so
// the guard notices unwinding through it and marks the value broken: a broken value is never
// trusted again, and each user reports its own message instead.
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace dorv {

// What the users of a broken value answer.
inline constexpr const char* kStateUnavailable = "State unavailable";
inline constexpr const char* kVaultUnavailable = "Vault unavailable";
inline constexpr const char* kMemoryUnavailable = "Memory unavailable";

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (!owner_) return;
      // Released while an exception unwinds past the holder: whatever it was doing is half done.
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks for the lock; nothing when the value is broken (the lock is released again at once).
  std::optional<Guard> lock() {
    mutex_.lock();
    if (broken_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  // The lock, or `message` when the value is broken.
  Result<Guard> lock_or(const std::string& message) {
    auto guard = lock();
    if (!guard) return failure(message);
    return std::move(*guard);
  }

  bool is_broken() {
    std::lock_guard hold(mutex_);
    return broken_;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace dorv
