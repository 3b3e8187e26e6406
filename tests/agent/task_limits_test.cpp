/*
 * Runs the session guard and the step guard of a desktop task against clocks that move only by
 * hand, so the edges of the limits are exact. A Task bundles the clocks, the stop counter, the
 * interrupt flags and the limits, and its two helpers pass that state to the guards. The session
 * guard answers for stop, interference, steps and time. The step guard answers for steps, time and
 * repeats, and records an accepted action in the limits. Since an accepted step changes the state
 * the next check reads, the order of calls within a test matters.
 */
#include "agent/task_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace dorv {
namespace {

using std::chrono::milliseconds;

// A monotonic clock and a wall clock the test moves by hand.
struct TestClocks {
  // Starts five hours from the clock's epoch, so a guard that took the raw reading for elapsed
  // time would fail the rows that expect "ok".
  MonotonicTime monotonic = MonotonicTime{} + std::chrono::hours(5);
  std::uint64_t wall = 1'765'000'000'000;
  // The returned function holds a pointer to this object and reads the field at call time, so it
  // sees later moves and must not outlive the clocks.
  MonotonicClock monotonic_clock() {
    return [this] { return monotonic; };
  }
  void advance(milliseconds by) {
    monotonic += by;
    wall += static_cast<std::uint64_t>(by.count());
  }
};

const Action kClick = actions::Click{10, 20};
const Action kKey = actions::Key{"Enter"};

// The clocks must stay declared before the limits, whose initializer copies both start times from
// them. Equal values in current and generation mean the task has not been stopped.
struct Task {
  TestClocks clocks;
  std::atomic<std::uint64_t> current{7};
  std::uint64_t generation = 7;
  AgentFlags flags;
  DesktopTaskLimits limits{
      .last_action = {}, .steps = 0, .started_at = clocks.wall, .repeats = 0, .started = clocks.monotonic};

  Status session() { return check_session_limits(current, generation, limits, clocks.monotonic_clock(), flags); }
  Status step(const Action& action) { return check_step_limits(limits, action, clocks.monotonic_clock()); }
};

// Reads the error only on failure, and turns success into "ok" so that one table column can hold
// either result.
std::string message_of(const Status& status) { return status ? "ok" : status.error(); }

TEST(TaskLimits, StepsAndTimeAtTheirEdges) {
  struct Case {
    const char* name;
    std::uint64_t steps;
    milliseconds since_granted;
    const char* message;  // of both guards
  };
  const std::vector<Case> cases{
      {"23 steps", 23, milliseconds(0), "ok"},
      {"24 steps", 24, milliseconds(0), kStepLimitMessage},
      {"600,000 ms", 0, milliseconds(600'000), "ok"},
      {"600,001 ms", 0, milliseconds(600'001), kTimeLimitMessage},
      {"both limits: the step limit wins", 24, milliseconds(600'001), kStepLimitMessage},
  };
  for (const Case& c : cases) {
    // A fresh task for each row, with the session guard asked first: in the 23-step row the
    // accepted click raises the count to 24, and a session check after it would be refused.
    Task task;
    task.limits.steps = c.steps;
    task.clocks.advance(c.since_granted);
    EXPECT_EQ(message_of(task.session()), c.message) << c.name;
    EXPECT_EQ(message_of(task.step(kClick)), c.message) << c.name;
  }
}

TEST(TaskLimits, TheTwentyFourthAcceptedStepEndsTheTaskAtTheNextBoundary) {
  Task task;
  task.limits.steps = 23;
  ASSERT_TRUE(task.session());
  ASSERT_TRUE(task.step(kClick));
  EXPECT_EQ(task.limits.steps, 24u);
  EXPECT_EQ(message_of(task.session()), kStepLimitMessage);
}

TEST(TaskLimits, SettingTheWallClockBackDoesNotReviveAnExpiredPermission) {
  Task task;
  task.clocks.advance(milliseconds(600'001));
  ASSERT_EQ(message_of(task.session()), kTimeLimitMessage);
  // The wall clock now reads 2,999,999 ms before the start (600,001 - 3,600,000), while the
  // monotonic clock still shows 600,001 ms elapsed.
  task.clocks.wall -= 3'600'000;  // an hour back
  EXPECT_EQ(message_of(task.session()), kTimeLimitMessage);
  EXPECT_EQ(message_of(task.step(kClick)), kTimeLimitMessage);
  task.clocks.wall = 0;  // a wall clock that reads before 1970 tells nothing about elapsed time either
  EXPECT_EQ(message_of(task.session()), kTimeLimitMessage);
}

TEST(TaskLimits, SettingTheWallClockForwardDoesNotExpireAFreshPermission) {
  Task task;
  task.clocks.wall += 86'400'000;
  EXPECT_TRUE(task.session());
  EXPECT_TRUE(task.step(kClick));
}

TEST(TaskLimits, StopComesFirstThenInterference) {
  struct Case {
    const char* name;
    bool stopped;
    AgentInterrupt interrupt;
    const char* session;
    const char* interrupted;
    const char* pause;
  };
  const std::vector<Case> cases{
      {"nothing", false, AgentInterrupt::None, "ok", "ok", "ok"},
      {"Esc", false, AgentInterrupt::EscapePressed, kEscapePauseMessage, kEscapePauseMessage, kEscapePauseMessage},
      {"mouse", false, AgentInterrupt::MouseMoved, kMousePauseMessage, kMousePauseMessage, kMousePauseMessage},
      {"stopped", true, AgentInterrupt::None, kStoppedMessage, kStoppedMessage, "ok"},
      {"stopped and Esc", true, AgentInterrupt::EscapePressed, kStoppedMessage, kStoppedMessage, kEscapePauseMessage},
  };
  for (const Case& c : cases) {
    Task task;
    task.limits.steps = 24;  // stop and interference come before the limits
    // The generation stays 7, and the mismatch with 8 is what counts as a stop.
    if (c.stopped) task.current = 8;
    task.flags.interrupt = c.interrupt;
    // With 24 steps used, the undisturbed row cannot give "ok" here, so the step limit's message
    // is expected instead.
    EXPECT_EQ(message_of(task.session()),
              c.stopped || c.interrupt != AgentInterrupt::None ? c.session : kStepLimitMessage)
        << c.name;
    EXPECT_EQ(message_of(check_interrupted(task.current, task.generation, task.flags)), c.interrupted) << c.name;
    EXPECT_EQ(message_of(pause_reason(task.flags)), c.pause) << c.name;
    task.limits.steps = 0;
    EXPECT_TRUE(task.step(kClick)) << c.name << ": the step guard looks at neither stop nor interference";
  }
}

TEST(TaskLimits, TheSameActionIsAcceptedThreeTimesInARow) {
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::size_t refused_at;  // index of the refused action; the size when all pass
  };
  // In the second row the count runs 1, 1, 1, 2, 3, 4, so the click at index 5 is refused.
  const std::vector<Case> cases{
      {"the same click four times", {kClick, kClick, kClick, kClick}, 3},
      {"click, key, then four clicks", {kClick, kKey, kClick, kClick, kClick, kClick}, 5},
      {"alternating", {kClick, kKey, kClick, kKey, kClick, kKey, kClick}, 7},
      {"a moved click is another action", {kClick, kClick, kClick, actions::Click{11, 20}}, 4},
  };
  for (const Case& c : cases) {
    Task task;
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
      const std::uint64_t steps_before = task.limits.steps;
      const std::string last_before = task.limits.last_action;
      const Status status = task.step(c.actions[i]);
      if (i < c.refused_at) {
        ASSERT_TRUE(status) << c.name << " at " << i;
        EXPECT_EQ(task.limits.last_action, action_json(c.actions[i])) << c.name;
        continue;
      }
      EXPECT_EQ(message_of(status), kRepeatLimitMessage) << c.name << " at " << i;
      // A refusal raises the count from 3 to 4 but leaves the steps and the last action as they
      // were.
      EXPECT_EQ(task.limits.repeats, 4u) << c.name << ": the count stays raised";
      EXPECT_EQ(task.limits.steps, steps_before) << c.name;
      EXPECT_EQ(task.limits.last_action, last_before) << c.name;
      break;
    }
  }
}

TEST(TaskLimits, RepeatsCountFromOneAfterADifferentAction) {
  Task task;
  ASSERT_TRUE(task.step(kClick));
  EXPECT_EQ(task.limits.repeats, 1u);
  ASSERT_TRUE(task.step(kClick));
  EXPECT_EQ(task.limits.repeats, 2u);
  ASSERT_TRUE(task.step(kKey));
  EXPECT_EQ(task.limits.repeats, 1u);
  EXPECT_EQ(task.limits.steps, 3u);
}

}  // namespace
}  // namespace dorv
