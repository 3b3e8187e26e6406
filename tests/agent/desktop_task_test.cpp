/*
 * Follows a desktop task from its creation through a step waiting for approval to being parked in
 * a slot and taken out again. The helpers build one task and one step from fixed clock readings,
 * so ages are exact and no test has to sleep. Approval is tied to the step's id, the task's
 * generation and the monotonic age of the step. The slot holds one task at a time, and taking it
 * empties the slot.
 */
#include "agent/desktop_task.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace dorv {
namespace {

using namespace std::chrono_literals;

// The wall reading and the monotonic reading are unrelated values, so a field filled from the
// wrong clock would show up. The monotonic one starts at 1,000 hours, which leaves room to
// subtract an hour in the approval test.
const TaskMoment kStart{.wall_ms = 1'765'000'000'000, .monotonic = MonotonicTime(1'000h)};

// The generation defaults to 7, the number the approval and proposal tests expect to find again as
// the proposal's revision.
PausedDesktopTask sample_task(std::uint64_t generation = 7) {
  return new_desktop_task(DesktopTaskStart{.task_id = "task-1",
                                           .goal = "Save a note to Downloads",
                                           .connection_id = "slot-1",
                                           .model = "gemini-2.5-flash",
                                           .generation = generation,
                                           .auto_route = true,
                                           .routing_mode = RoutingMode{2}},
                          kStart);
}

// Only the capture's area is filled in, and the click lies at its centre. The moment is a
// parameter so that a test can move one clock without the other.
PendingDesktopStep sample_step(const PausedDesktopTask& task, TaskMoment at = kStart) {
  ScreenCapture capture;
  capture.area_width = 1920;
  capture.area_height = 1080;
  return make_pending_step(task, "Click Send", actions::Click{960, 540}, capture, at);
}

TEST(DesktopTask, StartsFreshWithTheRequestAndBothClocks) {
  const PausedDesktopTask task = sample_task();
  EXPECT_EQ(task.task_id, "task-1");
  EXPECT_EQ(task.goal, "Save a note to Downloads");
  EXPECT_EQ(task.connection_id, "slot-1");
  EXPECT_EQ(task.model, "gemini-2.5-flash");
  EXPECT_EQ(task.limits.steps, 0u);
  EXPECT_EQ(task.limits.repeats, 0u);
  EXPECT_TRUE(task.limits.last_action.empty());
  EXPECT_EQ(task.limits.started_at, kStart.wall_ms);
  EXPECT_EQ(task.limits.started, kStart.monotonic);
  EXPECT_TRUE(task.history.empty());
  EXPECT_TRUE(task.verified.empty());
  EXPECT_FALSE(task.pending.has_value());
  EXPECT_EQ(task.generation, 7u);
  EXPECT_TRUE(task.auto_route);
  EXPECT_EQ(task.routing_mode, RoutingMode{2});
}

// Both steps come from the same task, action and moment, so only the generated id can tell them
// apart. Without that, an approval of one could be taken for the other.
TEST(DesktopTask, AWaitingStepCarriesAFreshProposalOfTheTask) {
  const PausedDesktopTask task = sample_task();
  const PendingDesktopStep first = sample_step(task);
  const PendingDesktopStep second = sample_step(task);
  // The pattern is a lowercase version 4 UUID: the third group starts with 4, and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(first.proposal.id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.proposal.id;
  EXPECT_NE(first.proposal.id, second.proposal.id);
  EXPECT_EQ(first.proposal.task_id, "task-1");
  EXPECT_EQ(first.proposal.revision, 7u);
  EXPECT_EQ(first.proposal.summary, "Click Send");
  EXPECT_EQ(first.proposal.action, Action(actions::Click{960, 540}));
  EXPECT_EQ(first.capture.area_width, 1920u);
  EXPECT_EQ(first.created_at, kStart.wall_ms);
  EXPECT_EQ(first.created, kStart.monotonic);
}

TEST(DesktopTask, AnApprovalIsCurrentForItsOwnIdUnderTheSameGenerationForTwoMinutes) {
  const PausedDesktopTask task = sample_task();
  const PendingDesktopStep step = sample_step(task);
  struct Case {
    const char* name;
    std::string id;
    std::uint64_t current_generation;
    MonotonicTime now;
    bool current;
  };
  // The limit is inclusive: at 120,000 ms the approval still counts, one millisecond later it does
  // not. A reading an hour before the step is accepted as age zero, so the subtraction must not
  // wrap into a huge age. The last two rows are fresh in time and fail on identity alone, one by
  // its id and one because the generation moved from 7 to 8.
  const Case cases[] = {
      {"at once", step.proposal.id, 7, step.created, true},
      {"120,000 ms later", step.proposal.id, 7, step.created + 120'000ms, true},
      {"120,001 ms later", step.proposal.id, 7, step.created + 120'001ms, false},
      {"a reading before the step counts as no time", step.proposal.id, 7, step.created - 1h, true},
      {"another step's id", "00000000-0000-4000-8000-000000000000", 7, step.created, false},
      {"stopped since", step.proposal.id, 8, step.created, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(is_current_approval(task, step, test.id, test.current_generation, test.now), test.current) << test.name;
  }
}

TEST(DesktopTask, TheWallClockSetBackDoesNotReviveAStaleApproval) {
  const PausedDesktopTask task = sample_task();
  // Stored at a wall time far ahead of the monotonic reading that ages it: only the monotonic
  // reading decides.
  const PendingDesktopStep step =
      sample_step(task, TaskMoment{.wall_ms = kStart.wall_ms + 3'600'000, .monotonic = kStart.monotonic});
  // The step's wall time lies an hour ahead, so an age taken from it could still look fresh, but
  // 121 seconds have passed on the monotonic clock, one more than allowed.
  EXPECT_FALSE(is_current_approval(task, step, step.proposal.id, 7, kStart.monotonic + 121s));
}

TEST(DesktopTask, APausedTaskComesBackWithItsCountersAndLosesItsStepOnce) {
  PausedDesktopSlot slot;
  PausedDesktopTask task = sample_task();
  task.limits.steps = 5;
  task.limits.repeats = 2;
  task.limits.last_action = R"({"kind":"key","key":"Enter"})";
  task.history = {"Input sent: one"};
  task.pending = sample_step(task);
  // The id is copied out first because the task is moved into the slot on the next line and must
  // not be read afterwards.
  const std::string id = task.pending->proposal.id;
  ASSERT_TRUE(store_paused_task(slot, std::move(task), [] { return Status{}; }));

  auto taken = take_paused_task(slot);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->limits.steps, 5u);
  EXPECT_EQ(taken->limits.repeats, 2u);
  EXPECT_EQ(taken->limits.last_action, R"({"kind":"key","key":"Enter"})");
  EXPECT_EQ(taken->limits.started_at, kStart.wall_ms);
  EXPECT_EQ(taken->limits.started, kStart.monotonic);
  EXPECT_EQ(taken->history, std::vector<std::string>{"Input sent: one"});

  // Taking the step is separate from taking the task. It clears the pending field in the same
  // call, so a second take fails and one approval cannot run the step twice.
  auto step = take_pending_step(*taken);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->proposal.id, id);
  EXPECT_FALSE(taken->pending.has_value());
  EXPECT_EQ(take_pending_step(*taken).error(), "No pending desktop action");
  EXPECT_EQ(take_paused_task(slot).error(), "No paused desktop task");
}

TEST(DesktopTask, AStoredTaskReplacesTheOneBefore) {
  PausedDesktopSlot slot;
  PausedDesktopTask older = sample_task();
  older.task_id = "older";
  // An empty callback means there is no last check, and storing goes ahead. The second store does
  // not fail on an occupied slot; it drops the older task, as the single successful take below
  // shows.
  ASSERT_TRUE(store_paused_task(slot, std::move(older), {}));
  ASSERT_TRUE(store_paused_task(slot, sample_task(), {}));
  EXPECT_EQ(take_paused_task(slot)->task_id, "task-1");
  EXPECT_FALSE(take_paused_task(slot).has_value());
}

TEST(DesktopTask, ARefusalOfTheLastCheckStoresNothing) {
  PausedDesktopSlot slot;
  // The callback has the final say before the task is put in the slot. Its error text comes back
  // unchanged, and the slot stays empty.
  const Status stored = store_paused_task(slot, sample_task(), [] { return Status(failure("Stopped.")); });
  EXPECT_EQ(stored.error(), "Stopped.");
  EXPECT_EQ(take_paused_task(slot).error(), "No paused desktop task");
}

TEST(DesktopTask, ABrokenSlotAnswersStateUnavailable) {
  PausedDesktopSlot slot;
  try {
    // The exception leaves the block while the guard is held, so the guard is released during
    // unwinding, and that marks the slot as broken. The catch only keeps the exception from ending
    // the test.
    auto guard = slot.lock();
    throw std::runtime_error("a holder failed while holding the slot");
  } catch (const std::runtime_error&) {
  }
  // The broken state lasts: the failed store does not clear it, and the take after it reports the
  // same error instead of saying that no task is paused.
  EXPECT_EQ(store_paused_task(slot, sample_task(), {}).error(), "State unavailable");
  EXPECT_EQ(take_paused_task(slot).error(), "State unavailable");
}

}  // namespace
}  // namespace dorv
