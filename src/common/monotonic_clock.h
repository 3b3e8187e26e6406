#pragma once
// Elapsed time is read from a clock that only moves forward: setting the wall clock back (or
// forward) must never revive an expired permission or age a fresh approval. Wall-clock times stay
// for what is shown or stored.
#include <chrono>
#include <cstdint>
#include <functional>

namespace dorv {

using MonotonicTime = std::chrono::steady_clock::time_point;
// A monotonic clock that tests can replace; empty means std::chrono::steady_clock.
using MonotonicClock = std::function<MonotonicTime()>;

inline MonotonicTime read_monotonic(const MonotonicClock& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

// Milliseconds from `since` to `now`; 0 when `now` is not later.
inline std::uint64_t elapsed_ms(MonotonicTime since, MonotonicTime now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace dorv
