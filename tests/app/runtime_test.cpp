/*
 * Checks the state that running tasks share and how a stop acts on it. The RuntimeTest cases build
 * a Runtime over two real databases in a temporary folder, fill its waiting slots or break its
 * locks, and then call stop_running_tasks to see the generation, the slots, the stop signal and
 * the gate. The TaskGate and Clock tests need no Runtime and exercise the permit and the
 * millisecond clock alone.
 */
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/runtime.h"
#include "vault/schema.h"

namespace dorv {

// Complete types for the runtime's two waiting slots, as the ask flow and the desktop agent have them.
struct PendingAction {
  std::string id;
};
struct PausedDesktopTask {
  std::string id;
};

namespace {

// Each test gets a fresh Runtime, so the generation starts at 0 and the gate is free. The folder
// comes first among the members because the path reference and the databases depend on it.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto vault = open_vault_database(folder_);
    auto memory = open_memory_database(folder_);
    ASSERT_TRUE(vault && memory);
    // The Runtime takes over both databases. Its first argument is null, so these tests stay with
    // what works without it.
    runtime_ = std::make_unique<Runtime>(nullptr, std::move(*vault), std::move(*memory));
  }
  // Ends the Runtime, and with it the databases it owns, while their folder still exists.
  void TearDown() override { runtime_.reset(); }

  // Each guard is a temporary that lasts to the end of its statement, so both locks are free again
  // when this returns and a following stop can take them.
  void fill_waiting_slots() {
    **runtime_->pending_action.lock() = std::make_shared<PendingAction>(PendingAction{"a"});
    **runtime_->paused_desktop.lock() = std::make_shared<PausedDesktopTask>(PausedDesktopTask{"d"});
  }

  // Makes a holder of `guarded` end abnormally, as a panicking task would.
  template <typename T>
  static void break_lock(Guarded<T>& guarded) {
    // The guard is destroyed while the exception unwinds the block, which is what marks the lock
    // as broken. The exception is caught here, so the test goes on with a lock that refuses its
    // next users.
    try {
      auto guard = guarded.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  test::TempFolder temp_{"dorv-app"};
  const std::filesystem::path& folder_ = temp_.path();
  std::unique_ptr<Runtime> runtime_;
};

// The permit is held through both stops. A stop asks the task to end but does not end it, so the
// gate has to stay taken until the task gives its permit back; otherwise a second task could start
// beside one still winding down.
TEST_F(RuntimeTest, StopBumpsTheGenerationEmptiesBothSlotsAndLeavesTheGateTaken) {
  auto permit = runtime_->task_gate.try_acquire();
  ASSERT_TRUE(permit);
  fill_waiting_slots();

  stop_running_tasks(*runtime_);
  EXPECT_EQ(runtime_->task_generation->load(), 1u);
  EXPECT_EQ(**runtime_->pending_action.lock(), nullptr);
  EXPECT_EQ(**runtime_->paused_desktop.lock(), nullptr);
  EXPECT_TRUE(runtime_->task_gate.is_taken()) << "a stop never releases the gate";
  EXPECT_FALSE(runtime_->task_gate.try_acquire()) << "another gated command is refused meanwhile";

  stop_running_tasks(*runtime_);  // the second finds both slots already empty
  EXPECT_EQ(runtime_->task_generation->load(), 2u);
  permit.reset();
  EXPECT_TRUE(runtime_->task_gate.try_acquire()) << "the gate frees when its task ends";
}

TEST_F(RuntimeTest, StopWakesWaitsThatBeganBeforeItAndNotLaterOnes) {
  // The waiter is taken before the stop, and that moment counts, not when the thread begins to
  // wait. The test therefore passes even if the stop runs before the new thread does.
  auto before = runtime_->stop_signal.waiter();
  std::atomic<bool> woken = false;
  // The 30 seconds are only an upper bound for a failing run; a stop ends the wait at once.
  std::thread waiting([&] { woken = before.wait_for(std::chrono::seconds(30)); });
  stop_running_tasks(*runtime_);
  waiting.join();
  EXPECT_TRUE(woken);
  EXPECT_TRUE(before.stopped());

  // A waiter taken after the stop must not see it, or a new task would be cancelled by a stop
  // meant for the one before.
  auto after = runtime_->stop_signal.waiter();
  EXPECT_FALSE(after.stopped());
  EXPECT_FALSE(after.wait_for(std::chrono::milliseconds(20))) << "no wake-up is stored for later waits";
}

// The broken lock guards the first of the two slots. A stop that gave up there would leave the
// other slot filled and the waits asleep, so all the remaining effects are checked.
TEST_F(RuntimeTest, ABrokenPendingLockIsSkippedAndTheRestOfTheStopStillRuns) {
  fill_waiting_slots();
  auto waiter = runtime_->stop_signal.waiter();
  break_lock(runtime_->pending_action);

  stop_running_tasks(*runtime_);
  EXPECT_EQ(runtime_->task_generation->load(), 1u);
  EXPECT_EQ(**runtime_->paused_desktop.lock(), nullptr);
  EXPECT_TRUE(waiter.stopped());
  auto pending = lock_state(runtime_->pending_action);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error(), "State unavailable");
}

// The lock only knows that a holder failed; the text comes from the caller through lock_or, so
// each database gets its own message.
TEST_F(RuntimeTest, BrokenLocksGiveEachUsersOwnMessage) {
  break_lock(runtime_->vault_db);
  break_lock(runtime_->memory_db);
  EXPECT_EQ(runtime_->vault_db.lock_or(kVaultUnavailable).error(), "Vault unavailable");
  EXPECT_EQ(runtime_->memory_db.lock_or(kMemoryUnavailable).error(), "Memory unavailable");
  // A holder that ends normally leaves the lock sound.
  { auto guard = runtime_->paused_desktop.lock(); }
  EXPECT_TRUE(lock_state(runtime_->paused_desktop).has_value());
}

TEST(TaskGate, PermitReturnsOnEveryPathIncludingExceptions) {
  TaskGate gate;
  try {
    auto permit = gate.try_acquire();
    ASSERT_TRUE(permit);
    EXPECT_FALSE(gate.try_acquire());
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(gate.is_taken());

  auto first = gate.try_acquire();
  // Moving a std::optional leaves the source engaged, now with a moved-from permit. Only the new
  // owner may free the gate, so it stays taken until moved is reset.
  auto moved = std::move(first);
  EXPECT_TRUE(gate.is_taken());
  moved.reset();
  EXPECT_FALSE(gate.is_taken());
}

TEST(TaskGate, OnlyOneOfManyRacingCommandsProceeds) {
  TaskGate gate;
  std::atomic<int> winners = 0;
  std::vector<std::thread> racers;
  // Keeps the permits alive until all threads have joined. If a winner dropped its permit at once,
  // a later racer could win as well and the count would exceed 1. The vector has its full size
  // from the start and each thread writes only its own element, so no lock is needed.
  std::vector<std::optional<TaskGate::Permit>> held(16);
  for (int i = 0; i < 16; ++i) {
    racers.emplace_back([&, i] {
      held[static_cast<std::size_t>(i)] = gate.try_acquire();
      if (held[static_cast<std::size_t>(i)]) ++winners;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(winners, 1);
}

// Times before 1970 become 0: the result is unsigned, and -2000 would otherwise wrap to a huge
// number.
TEST(Clock, MillisecondsSince1970) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point at;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {system_clock::time_point(milliseconds(1500)), 1500},
      {system_clock::time_point(milliseconds(0)), 0},
      {system_clock::time_point(milliseconds(-2000)), 0},
      {system_clock::time_point(milliseconds(1'765'000'000'123)), 1'765'000'000'123u},
  };
  for (const Case& c : cases) EXPECT_EQ(epoch_ms(c.at), c.expected);
  // The current time is the system clock's, in these milliseconds: it falls between two readings.
  const std::uint64_t before = epoch_ms(system_clock::now());
  const std::uint64_t now = now_ms();
  const std::uint64_t after = epoch_ms(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace dorv
