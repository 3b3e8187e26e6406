// The order in which the input worker moves the panel aside and back, and its pauses. The panel is
// a recording stand-in: the agent's library cannot reach the shell's window (the real window's
// hide, show and pass-through are the shell's own, tested there).
#include "agent/input_worker.h"

#include <gtest/gtest.h>

#include "agent/task_limits.h"
#include "support/fake_desktop_windows.h"
#include "support/fake_screen_grabber.h"
#include "support/recording_input.h"

namespace dorv {
namespace {

// Writes into the same log that the pauses and the blocking step of Worker write into, so one
// vector shows the order of calls across all three. Only outer_rect leaves no entry.
class RecordingPanel final : public PanelWindow {
 public:
  explicit RecordingPanel(std::vector<std::string>& log) : log_(log) {}
  // Spans x from 1500 to 1900 and y from 0 to 600, so a click at 1600, 100 lands on the panel and
  // one at 100, 100 lands beside it.
  std::optional<platform::ScreenRect> rect = platform::ScreenRect{1500, 0, 400, 600};
  bool hides = true;

  Status hide() override {
    // Logged before the refusal, so an attempt that fails still leaves "hide" in the log.
    log_.push_back("hide");
    if (!hides) return failure("no");
    return {};
  }
  void show() override { log_.push_back("show"); }
  std::optional<platform::ScreenRect> outer_rect() override { return rect; }
  Status set_pass_through(bool pass) override {
    log_.push_back(pass ? "pass through" : "take clicks");
    return {};
  }

 private:
  std::vector<std::string>& log_;
};

class NoPrograms final : public platform::DesktopPrograms {
 public:
  std::optional<std::string> find(platform::DesktopProgram) override { return std::nullopt; }
  bool launch(std::string_view) override { return false; }
  bool open_file(std::string_view, std::string_view) override { return false; }
};

// Members are built in the order they are declared: log must come before panel, which keeps a
// reference to it, and hands must come after the fakes, launcher, choice and flags it is given.
struct Worker {
  std::vector<std::string> log;
  RecordingPanel panel{log};
  test::FakeDesktopWindows desktop;
  test::RecordingInput input;
  test::FakeScreenGrabber grabber;
  NoPrograms programs;
  BrowserLauncher browsers{[](std::string_view) -> Result<std::filesystem::path> { return failure("none"); }};
  BrowserChoiceState choice;
  AgentFlags flags;
  DesktopHands hands{desktop, input, grabber, programs, browsers, choice, OwnWindows{}, nullptr, flags};
  // The shared counter and the number beside it start equal at 1, and no test here changes either.
  TaskGeneration generation{std::make_shared<std::atomic<std::uint64_t>>(1), 1};
  ScreenCapture planning;
  // What the blocking step answers; nothing: the job did not complete.
  std::optional<InputStatus> step_result = InputStatus{};

  Worker() {
    // With the captured area starting at 0, 0, the coordinates of a click compare directly with
    // the panel's rectangle.
    planning.area_left = 0;
    planning.area_top = 0;
  }
  InputStatus run(const Action& action) {
    return run_input_worker(
        action, panel, planning, generation, hands,
        [&](std::function<InputStatus()>) {
          // The job handed over is dropped without being run. These tests look at the order alone,
          // and step_result answers in its place.
          log.push_back("input");
          return step_result;
        },
        [&](std::chrono::milliseconds pause) { log.push_back("pause " + std::to_string(pause.count())); });
  }
};

TEST(InputWorker, HidesThePanelAroundTheStepWithThePausesOfASuccess) {
  struct Case {
    const char* name;
    Action action;
    std::vector<std::string> log;
  };
  // Pass-through is switched on only for the click inside the panel's rectangle. It goes on after
  // the first pause and off again after the 450 ms pause but before show, so the panel is taking
  // clicks by the time it is back.
  const std::vector<Case> cases{
      {"a click beside the panel",
       actions::Click{100, 100},
       {"hide", "pause 220", "input", "pause 450", "show", "pause 250"}},
      {"a click on the panel passes through it",
       actions::Click{1600, 100},
       {"hide", "pause 220", "pass through", "input", "pause 450", "take clicks", "show", "pause 250"}},
      {"a key", actions::Key{"Enter"}, {"hide", "pause 220", "input", "pause 450", "show", "pause 250"}},
  };
  for (const Case& c : cases) {
    Worker worker;
    EXPECT_TRUE(worker.run(c.action)) << c.name;
    EXPECT_EQ(worker.log, c.log) << c.name;
  }
}

// Compared with a success, the pauses of 450 and 250 ms are gone, but clicks are still taken again
// before the panel shows.
TEST(InputWorker, AFailedStepRestoresThePanelAtOnce) {
  struct Case {
    const char* name;
    std::optional<InputStatus> step;
    const char* message;
  };
  // The two ways a step can fail: it answers with its own error, whose message must come through
  // unchanged, or there is no answer at all and the worker supplies a message.
  const std::vector<Case> cases{
      {"a pause", InputStatus(failure(kMousePauseMessage)), kMousePauseMessage},
      {"the job did not complete", std::nullopt, kInputWorkerFailedMessage},
  };
  for (const Case& c : cases) {
    Worker worker;
    worker.step_result = c.step;
    const InputStatus result = worker.run(actions::Click{1600, 100});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_EQ(worker.log,
              (std::vector<std::string>{"hide", "pause 220", "pass through", "input", "take clicks", "show"}))
        << c.name;
  }
}

TEST(InputWorker, APanelThatCannotBeHiddenSendsNothing) {
  Worker worker;
  worker.panel.hides = false;
  const InputStatus result = worker.run(actions::Click{100, 100});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCannotRevealTargetMessage);
  // A lone "hide" means that no pause, no input and no show follow the refusal.
  EXPECT_EQ(worker.log, std::vector<std::string>{"hide"});
}

TEST(InputWorker, RunsTheCheckedStepOnThePlanningCapture) {
  Worker worker;
  worker.desktop.add(5, platform::ScreenRect{0, 0, 800, 600});
  worker.desktop.active = 5;
  // The capture names window 0 as its target while window 5 is the active one, and the key is
  // still sent.
  auto planned = capture_screen(worker.grabber, 0, 0, 0, 800, 600);
  ASSERT_TRUE(planned);
  worker.planning = *planned;
  // Here the job is really run, on the spot, so the input that reaches the recorder comes from the
  // worker's own step.
  const InputStatus result = run_input_worker(
      actions::Key{"Tab"}, worker.panel, worker.planning, worker.generation, worker.hands,
      [](std::function<InputStatus()> job) { return std::optional<InputStatus>(job()); },
      [](std::chrono::milliseconds) {});
  ASSERT_TRUE(result);
  EXPECT_EQ(worker.input.sent, (std::vector<std::string>{"key Tab down", "key Tab up"}));
}

}  // namespace
}  // namespace dorv
