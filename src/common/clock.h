#pragma once
// The one form of every stored time: milliseconds since 1970-01-01 00:00 UTC.
#include <chrono>
#include <cstdint>
#include <functional>

namespace dorv {

// Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
std::uint64_t now_ms();
std::uint64_t epoch_ms(std::chrono::system_clock::time_point time);

// A clock that callers can replace in tests; empty means now_ms.
using Clock = std::function<std::uint64_t()>;
inline std::uint64_t read_clock(const Clock& clock) { return clock ? clock() : now_ms(); }

}  // namespace dorv
