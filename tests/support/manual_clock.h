#pragma once
// A monotonic clock that moves only when the test moves it, safe to read from the thread under
// test. It counts its readings, so a test can wait until the code under test has looked at the time
// it was given (and acted on it) instead of sleeping for a while.
#include <atomic>
#include <chrono>
#include <memory>

#include "common/monotonic_clock.h"
#include "support/wait_and_read.h"

namespace dorv::test {

class ManualClock {
 public:
  // The clock for the code under test; it shares this object's time and count.
  MonotonicClock clock() const {
    return [state = state_] {
      state->readings.fetch_add(1);
      return MonotonicTime{} + std::chrono::nanoseconds(state->since_start.load());
    };
  }
  void advance(std::chrono::nanoseconds by) { state_->since_start.fetch_add(by.count()); }
  int readings() const { return state_->readings.load(); }
  // True once the clock was read `more` times after this call began: the reader has seen the
  // current time. False only when that takes longer than a generous bound.
  bool wait_for_readings(int more = 2) const {
    const int until = readings() + more;
    return eventually([&] { return readings() >= until; });
  }

 private:
  struct State {
    std::atomic<std::int64_t> since_start{std::chrono::nanoseconds(std::chrono::hours(5)).count()};
    std::atomic<int> readings{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dorv::test
