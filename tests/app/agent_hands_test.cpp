// The panel as the agent's worker threads reach it, and the hands the program assembles once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/agent_hands.h"
#include "app/shell_panel_window.h"
#include "harness.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;

class PanelFromWorker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.start()); }
  shell::HeadlessWindow& window() { return *harness_.backend().headless_window("main"); }

  // Runs `call` on a worker thread while this (the window) thread runs the loop; false when the
  // worker did not finish.
  // Starts `call` on a worker thread. The loop is woken only once the answer is in: a wake posted
  // before it would be spent on a look that still finds no answer, and the loop would then sleep
  // out its whole bound.
  template <typename T>
  std::future<T> on_worker(std::function<T()> call) {
    std::promise<T> promise;
    std::future<T> answer = promise.get_future();
    workers_.emplace_back([this, promise = std::move(promise), call = std::move(call)]() mutable {
      promise.set_value(call());
      harness_.app().post_to_main([] {});
    });
    return answer;
  }

  // Runs `call` on a worker thread while this (the window) thread runs the loop; nothing when the
  // worker did not finish.
  template <typename T>
  std::optional<T> from_worker(std::function<T()> call) {
    std::future<T> answer = on_worker(std::move(call));
    if (!harness_.run_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 10s)) {
      return std::nullopt;
    }
    return answer.get();
  }

  test::TempFolder temp_{"dorv-agent-hands"};
  testing::HarnessApp harness_{testing::with_data_dir(temp_.path())};
  std::thread::id window_thread_ = std::this_thread::get_id();
  // Declared after the harness, so joined before the loop they post to is gone.
  std::vector<std::jthread> workers_;
};

TEST_F(PanelFromWorker, HideShowAndPassThroughReachTheWindow) {
  ShellPanelWindow panel(harness_.app(), "main", window_thread_);
  struct Case {
    const char* name;
    std::function<Status()> call;
    bool visible;
    bool passes_through;
  };
  const std::vector<Case> cases = {
      {"hide", [&] { return panel.hide(); }, false, false},
      {"pass through", [&] { return panel.set_pass_through(true); }, false, true},
      {"show",
       [&] {
         panel.show();
         return Status{};
       },
       true, true},
      {"take the pointer again", [&] { return panel.set_pass_through(false); }, true, false},
  };
  for (const Case& c : cases) {
    auto answer = from_worker<Status>(c.call);
    ASSERT_TRUE(answer.has_value()) << c.name << ": the worker hung";
    EXPECT_TRUE(*answer) << c.name << ": " << answer->error();
    EXPECT_EQ(window().is_visible(), c.visible) << c.name;
    EXPECT_EQ(window().ignores_cursor_events(), c.passes_through) << c.name;
  }

  window().user_move({140, 0});
  auto outer = window().outer_size();
  ASSERT_TRUE(outer);
  auto rect = from_worker<std::optional<platform::ScreenRect>>([&] { return panel.outer_rect(); });
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(*rect, (platform::ScreenRect{140, 0, static_cast<std::int32_t>(outer->width),
                                         static_cast<std::int32_t>(outer->height)}));
}

TEST_F(PanelFromWorker, TheWindowIsTouchedOnlyWhenItsOwnThreadRunsTheCall) {
  ShellPanelWindow panel(harness_.app(), "main", window_thread_);
  std::future<Status> answer = on_worker<Status>([&] { return panel.hide(); });
  // The loop is not running: the worker waits, and the window is not touched from its thread.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(window().is_visible());
  ASSERT_TRUE(harness_.run_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(window().is_visible());
}

TEST_F(PanelFromWorker, AWindowFailureComesBackToTheWorker) {
  ShellPanelWindow panel(harness_.app(), "main", window_thread_);
  window().fail("hide");
  auto answer = from_worker<Status>([&] { return panel.hide(); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  window().fail("outer_position");
  auto rect = from_worker<std::optional<platform::ScreenRect>>([&] { return panel.outer_rect(); });
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(*rect, std::nullopt);
}

TEST_F(PanelFromWorker, AWindowThatIsGoneAnswersAFailure) {
  ShellPanelWindow panel(harness_.app(), "gone", window_thread_);
  auto answer = from_worker<Status>([&] { return panel.hide(); });
  ASSERT_TRUE(answer.has_value()) << "the worker hung";
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), kPanelWindowGoneMessage);
}

TEST_F(PanelFromWorker, ALoopThatDoesNotRunAnswersAFailureAndTheLateCallDoesNothing) {
  ShellPanelWindow panel(harness_.app(), "main", window_thread_, 150ms);
  // Nothing runs the loop while the worker waits.
  Status answer = std::async(std::launch::async, [&] { return panel.hide(); }).get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kPanelWindowBusyMessage);
  // When the loop comes round at last, the call it was given is dropped: the worker already said it
  // failed, and no one would show the panel again.
  harness_.backend().run_pending();
  EXPECT_TRUE(window().is_visible());
}

TEST_F(PanelFromWorker, OnTheWindowThreadTheCallRunsAtOnce) {
  ShellPanelWindow panel(harness_.app(), "main", window_thread_, 150ms);
  // Waiting here for the loop would wait for ourselves.
  ASSERT_TRUE(panel.hide());
  EXPECT_FALSE(window().is_visible());
}

TEST_F(PanelFromWorker, TheProgramAssemblesTheHandsOnceOnTheDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
  std::shared_ptr<AgentHands> hands = agent_hands_of(harness_.app());
  ASSERT_NE(hands, nullptr) << "the set-up step made no hands";
  EXPECT_EQ(hands->control(), nullptr);
  auto first = from_worker<Result<DesktopHands*>>([&] { return hands->hands(); });
  auto second = from_worker<Result<DesktopHands*>>([&] { return hands->hands(); });
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(*first) << first->error();
  ASSERT_TRUE(*second) << second->error();
  EXPECT_EQ(**first, **second) << "the hands were made again";
  EXPECT_EQ((**first)->own.process_id, ::getpid());
  EXPECT_NE(hands->control(), nullptr);
  // The headless panel has no X11 window; the real one's id is asked for on the window thread.
  EXPECT_TRUE((**first)->own.windows.empty());
}

}  // namespace
}  // namespace dorv
