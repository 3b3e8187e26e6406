// The X reader thread of the X11 implementations, on the session's display: what wakes it besides
// an X event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

// Xlib last: its macros (None, Status, Bool, …) would break the headers above.
#include "platform/x11_event_thread.h"

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;

// The rounds the thread went, told as they come.
class Rounds {
 public:
  void count() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits until `at_least` rounds were gone (the bound only keeps a broken build from hanging).
  bool reach(int at_least) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return count_ >= at_least; });
  }
  int so_far() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// No X event comes to this connection: it selects none. A wake goes one round further; a timeout
// of its handler's brings rounds by itself; stopping ends a wait that has no bound.
TEST(X11EventThread, GoesRoundWhenWokenOrItsTimeoutEndsAndStopsWhileWaiting) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "DISPLAY is not set: this test needs an X server";
  auto events = X11EventThread::open(nullptr);
  ASSERT_TRUE(events) << events.error();
  Rounds rounds;
  std::atomic<bool> timed{false};
  std::atomic<int> finished{0};
  std::thread::id finished_on;
  X11EventThread::Handlers handlers;
  handlers.round = [&] { rounds.count(); };
  handlers.timeout_ms = [&] { return timed ? 0 : -1; };
  handlers.finish = [&] {
    finished_on = std::this_thread::get_id();
    ++finished;
  };
  ASSERT_TRUE((*events)->start(std::move(handlers), {"no wake-up", "no thread"}));

  ASSERT_TRUE(rounds.reach(1)) << "the first round comes before any waking";
  (*events)->wake();
  ASSERT_TRUE(rounds.reach(2)) << "a wake brings a round";
  timed = true;
  (*events)->wake();
  EXPECT_TRUE(rounds.reach(rounds.so_far() + 20)) << "a timeout of 0 brings rounds without a wake";
  timed = false;
  (*events)->wake();

  (*events)->stop();  // waiting without a bound, or about to: returns once the thread has ended
  EXPECT_EQ(finished, 1);
  EXPECT_NE(finished_on, std::this_thread::get_id());
  (*events)->stop();
  EXPECT_EQ(finished, 1) << "a second stop does nothing";
}

}  // namespace
}  // namespace dorv::platform
