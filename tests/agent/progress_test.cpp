/*
 * Pins the JSON text of a progress event and then follows the event through sending. The payload
 * tests build a task record with task_at and pass it through progress_event, progress_payload and
 * to_json_text. The sending tests call report_progress with an emitter that throws, one that is
 * empty, and one that forwards to a headless application. With the headless application, the page
 * must listen before the report, and pending work must run before the delivered events are read.
 */
#include "agent/progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/shell_fixture.h"

namespace dorv {
namespace {

PausedDesktopTask task_at(std::uint64_t steps, std::string model = "gemini-2.5-flash") {
  PausedDesktopTask task = new_desktop_task(
      DesktopTaskStart{.task_id = "task-7", .goal = "g", .connection_id = "slot-1", .model = std::move(model)},
      TaskMoment::now());
  // The payload takes its step number from here: 3 in the record gives "step":3.
  task.limits.steps = steps;
  return task;
}

// Comparing text instead of parsed JSON also catches a key that is added, renamed or moved.
TEST(ProgressEvent, PayloadsAreExactlyTheFiveKeysInOrder) {
  struct Case {
    const char* name;
    std::uint64_t steps;
    ProgressPhase phase;
    std::string text;
    const char* payload;
  };
  const Case cases[] = {
      {"the direct file step", 0, ProgressPhase::Thinking, std::string(kPreparingFileText),
       R"({"taskId":"task-7","step":0,"phase":"thinking","text":"Preparing the requested file without screen analysis","model":"gemini-2.5-flash"})"},
      {"before a screenshot", 0, ProgressPhase::Observing, std::string(kCheckingDesktopText),
       R"({"taskId":"task-7","step":0,"phase":"observing","text":"Checking the desktop","model":"gemini-2.5-flash"})"},
      {"before a planning call", 3, ProgressPhase::Thinking, std::string(kPlanningStepText),
       R"({"taskId":"task-7","step":3,"phase":"thinking","text":"Planning the next step","model":"gemini-2.5-flash"})"},
      {"a step performed without approval", 3, ProgressPhase::Acting, "Click the Send button",
       R"({"taskId":"task-7","step":3,"phase":"acting","text":"Click the Send button","model":"gemini-2.5-flash"})"},
      {"a step stored for approval", 4, ProgressPhase::Approval, "Press Enter to send",
       R"({"taskId":"task-7","step":4,"phase":"approval","text":"Press Enter to send","model":"gemini-2.5-flash"})"},
      {"saving a text file", 1, ProgressPhase::Acting, std::string(kSavingTextFileText),
       R"({"taskId":"task-7","step":1,"phase":"acting","text":"Saving and verifying the requested text file","model":"gemini-2.5-flash"})"},
      {"a summary with quotes and line feeds", 2, ProgressPhase::Acting, "Type \"hi\"\nthen\\send",
       R"({"taskId":"task-7","step":2,"phase":"acting","text":"Type \"hi\"\nthen\\send","model":"gemini-2.5-flash"})"},
      {"a Persian summary stays as it is", 2, ProgressPhase::Acting, "\u0627\u0631\u0633\u0627\u0644",
       "{\"taskId\":\"task-7\",\"step\":2,\"phase\":\"acting\",\"text\":\"\u0627\u0631\u0633\u0627\u0644\","
       "\"model\":\"gemini-2.5-flash\"}"},
  };
  for (const auto& test : cases) {
    const PausedDesktopTask task = task_at(test.steps);
    EXPECT_EQ(to_json_text(progress_payload(progress_event(task, test.phase, test.text))), test.payload) << test.name;
  }
}

TEST(ProgressEvent, CopiesTheRecordsModelOfTheMoment) {
  PausedDesktopTask task = task_at(0, "chosen-model");
  EXPECT_EQ(progress_event(task, ProgressPhase::Observing, kCheckingDesktopText).model, "chosen-model");
  // Changing the record after the first event shows in the next one, so the model is read whenever
  // an event is built and is not fixed when the task starts.
  task.model = "model-the-router-used";
  EXPECT_EQ(progress_event(task, ProgressPhase::Thinking, kPlanningStepText).model, "model-the-router-used");
}

// Covers an emitter that throws and one that holds no function: neither may let an exception out
// of report_progress, since a lost progress message must not stop the task.
TEST(ProgressEvent, ASendThatFailsIsDroppedAndTheCallerGoesOn) {
  const PausedDesktopTask task = task_at(1);
  const EventEmitter throwing = [](std::string_view, const Json&) { throw std::runtime_error("no web view"); };
  EXPECT_NO_THROW(report_progress(throwing, task, ProgressPhase::Observing, kCheckingDesktopText));
  EXPECT_NO_THROW(report_progress(EventEmitter{}, task, ProgressPhase::Observing, kCheckingDesktopText));
}

// The event through the real (headless) application shell: a page that listens hears it whole,
// and an application without windows drops it.
EventEmitter emitter_of(shell::App& app) {
  // Captures the application by reference, so the emitter must not outlive it. The result of emit
  // is dropped on purpose, as progress has no use for a failure.
  return [&app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); };
}

TEST(ProgressEvent, ReachesThePageThatListensUnderItsName) {
  shell::testing::HeadlessApp headless;
  // Listening comes before the report, and the check on the answer separates a failed registration
  // from an event that was lost.
  ASSERT_TRUE(headless.call("shell:event.listen", Json{{"event", "dorv-progress"}, {"handler", 1}}).at(0).ok);
  const PausedDesktopTask task = task_at(2);
  report_progress(emitter_of(headless.app()), task, ProgressPhase::Approval, "Press \"Send\"\nnow");
  // The delivered events are read only after the backend's pending work has run.
  headless.backend().run_pending();

  const auto delivered = headless.backend().delivered_events();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].label, "main");
  EXPECT_EQ(delivered[0].event, "dorv-progress");
  EXPECT_EQ(
      to_json_text(delivered[0].payload),
      R"({"taskId":"task-7","step":2,"phase":"approval","text":"Press \"Send\"\nnow","model":"gemini-2.5-flash"})");
}

TEST(ProgressEvent, WithoutAWindowTheEventIsDropped) {
  shell::AppContext context = shell::testing::panel_context();
  // Without windows there is no page to receive the event, but the application itself still runs
  // and accepts the emit.
  context.windows.clear();
  shell::testing::HeadlessApp headless({}, {}, {}, context);
  const PausedDesktopTask task = task_at(0);
  report_progress(emitter_of(headless.app()), task, ProgressPhase::Observing, kCheckingDesktopText);
  // Run here as well, so that an empty list means the event was dropped and not merely still
  // waiting.
  headless.backend().run_pending();
  EXPECT_TRUE(headless.backend().delivered_events().empty());
}

}  // namespace
}  // namespace dorv
