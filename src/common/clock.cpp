/*
 * Converts system clock times to unsigned milliseconds, turning times before the epoch into 0
 * rather than a huge wrapped number.
 */
#include "common/clock.h"

namespace dorv {

std::uint64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

std::uint64_t epoch_ms(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace dorv
