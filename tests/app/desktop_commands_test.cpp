/*
 * Runs the cursor, desktop control and link commands through the command harness on a headless
 * shell, and checks the cursor arithmetic directly. The first fixture lets a test prepare the
 * shell before it starts the program, then compares answers with the window and runtime state
 * behind them. The second starts the program at once with a default handler that records
 * addresses, so a test can tell what reached the desktop from what was refused. Answers are
 * compared as whole messages.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "app/desktop_commands.h"
#include "app/runtime.h"
#include "harness.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

// The result is the pointer minus the client corner, divided by the scale. In the first case (400
// − 100) / 1.5 = 200 and (150 − 50) / 1.5 = 66.67. Negative and fractional results are kept,
// neither clamped nor rounded.
TEST(CursorMaths, PointerRelativeToTheClientAreaInLogicalPixels) {
  struct Case {
    shell::PhysicalPosition pointer, client;
    double scale;
    double x, y;
  };
  const std::vector<Case> cases = {
      {{400, 150}, {100, 50}, 1.5, 200, 100.0 / 1.5},  // 300 physical pixels right at 150 %
      {{40, 10}, {100, 50}, 1.0, -60, -40},            // left of and above the window
      {{101, 51}, {100, 50}, 2.0, 0.5, 0.5},           // not rounded
      {{5000, 0}, {0, 0}, 1.0, 5000, 0},               // beyond the window
  };
  for (const Case& c : cases) {
    const CursorPoint point = cursor_relative_to(c.pointer, c.client, c.scale);
    EXPECT_DOUBLE_EQ(point.x, c.x);
    EXPECT_DOUBLE_EQ(point.y, c.y);
  }
}

class DesktopCommands : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp, because a shortcut held by another program has to be in
  // place before this one starts.
  void start(bool shortcut_held = false) {
    harness_.backend().headless_shortcuts().set_held_by_other_program(shortcut_held);
    ASSERT_TRUE(harness_.start());
  }
  shell::HeadlessWindow& window() { return *harness_.backend().headless_window("main"); }

  test::TempFolder temp_{"dorv-desktop-commands"};
  testing::HarnessApp harness_{testing::with_data_dir(temp_.path())};
};

TEST_F(DesktopCommands, CursorPositionAnswersNullAndItsFailures) {
  start();
  ASSERT_TRUE(window().set_position({100, 0}));  // on the top edge, where the panel's listener leaves it
  window().set_scale_factor(1.5);
  // A pointer that cannot be read is answered with null, as a success and not as an error.
  window().set_cursor(std::nullopt);
  EXPECT_EQ(harness_.call("cursor_position").value, Json(nullptr));

  // With the window at (100, 0) and a scale of 1.5, x is (400 − 100) / 1.5 = 200 and y is 0.
  window().set_cursor(shell::PhysicalPosition{400, 0});
  EXPECT_EQ(harness_.call("cursor_position").value, (Json{{"x", 200.0}, {"y", 0.0}}));

  window().fail("inner_position");
  EXPECT_EQ(harness_.call("cursor_position").value, Json("Cannot locate window"));
  // A failure stays set until it is lifted, so the first is cleared before the next; otherwise the
  // position message could hide the scale one.
  window().fail("inner_position", false);
  window().fail("scale_factor");
  EXPECT_EQ(harness_.call("cursor_position").value, Json("Cannot read scale"));
}

// Each call that turns control off raises the task generation by one, even when it is off already,
// so two calls leave it at 2. Turning it on leaves the count alone.
TEST_F(DesktopCommands, TurningDesktopControlOffRunsTheStopEveryTime) {
  start();
  auto runtime = harness_.runtime();
  EXPECT_EQ(harness_.call("set_desktop_enabled", {{"enabled", false}}).value, Json(false));
  EXPECT_EQ(harness_.call("set_desktop_enabled", {{"enabled", false}}).value, Json(false));
  EXPECT_EQ(runtime->task_generation->load(), 2u);
  EXPECT_TRUE(harness_.events().empty()) << "no event is emitted";

  EXPECT_EQ(harness_.call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));
  EXPECT_TRUE(runtime->desktop_enabled.load());
  EXPECT_EQ(runtime->task_generation->load(), 2u) << "turning it on stops nothing";
}

// Repeated attempts get the same refusal and never leave the flag set, so a failed try does not
// let the next one through. Turning control off still works without the shortcut.
TEST_F(DesktopCommands, WithoutTheStopShortcutDesktopControlStaysOff) {
  start(/*shortcut_held=*/true);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto answer = harness_.call("set_desktop_enabled", {{"enabled", true}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("Ctrl+Alt+Q is unavailable. Close the conflicting shortcut app and restart Dorv."));
    EXPECT_FALSE(harness_.runtime()->desktop_enabled.load());
  }
  EXPECT_EQ(harness_.call("set_desktop_enabled", {{"enabled", false}}).value, Json(false));
}

// The address is matched exactly. Each variant changes one thing, such as a trailing slash, a
// query, the host, or the scheme or its letter case, and is refused. The accepted address is
// tested with the recording handler further down.
TEST_F(DesktopCommands, OnlyTheOneFreeKeyAddressMayBeOpened) {
  start();
  const std::string allowed(kFreeKeyAddress);
  for (const std::string& other :
       {allowed + "/", allowed + "?x=1", std::string("https://aistudio.google.com/apikeys"),
        std::string("https://example.com/apikey"), std::string("http://aistudio.google.com/apikey"),
        std::string("HTTPS://aistudio.google.com/apikey"), std::string("")}) {
    auto answer = harness_.call("app_open_link", {{"url", other}});
    EXPECT_FALSE(answer.ok) << other;
    EXPECT_EQ(answer.value, Json("This link is not allowed.")) << other;
  }
}

}  // namespace
}  // namespace dorv

namespace dorv {
namespace {

// The addresses the program handed to the desktop's default handler, in order.
class RecordingHandler {
 public:
  // The returned function keeps a pointer to this object, so the recorder has to outlive the
  // program that holds it.
  DefaultHandler handler() {
    return [this](std::string_view address) -> Status {
      std::lock_guard lock(mutex_);
      // Recorded before the refusal is decided, so an address shows up in the list even when the
      // handler reports failure.
      addresses_.emplace_back(address);
      if (refusing_) return failure("no handler");
      return {};
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Empties the list as it returns it, so each call gives only what arrived since the last one.
    return std::exchange(addresses_, {});
  }
  void refuse(bool refusing) {
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> addresses_;
  bool refusing_ = false;
};

// The recorder is declared before the program and so is destroyed after it. The program sits in an
// optional because its options, which need the recorder's handler, are put together in the
// constructor body.
class DefaultBrowserCommands : public ::testing::Test {
 protected:
  DefaultBrowserCommands() {
    StartupOptions options = testing::with_data_dir(temp_.path());
    options.default_handler = recorder_.handler();
    harness_.emplace(std::move(options));
    // An ASSERT returns from its function with a statement a constructor does not allow, so EXPECT
    // is used here.
    EXPECT_TRUE(harness_->start());
  }

  test::TempFolder temp_{"dorv-default-browser"};
  RecordingHandler recorder_;
  std::optional<testing::HarnessApp> harness_;
};

TEST_F(DefaultBrowserCommands, AddressesGoUnchangedToTheDefaultHandler) {
  struct Case {
    std::string command;
    Json args;
    Json answer;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"app_open_link", {{"url", std::string(kFreeKeyAddress)}}, nullptr, std::string(kFreeKeyAddress)},
      {"open_setup_link", {{"topic", "telegram"}}, nullptr, "https://t.me/BotFather"},
      {"open_setup_link", {{"topic", "bale"}}, nullptr, "https://docs.bale.ai/"},
      {"open_social_website",
       {{"provider", "x"}, {"profile", ""}},
       "Website opened in your browser. Sign in there if needed. This does not create a direct account connection "
       "to Dorv.",
       "https://x.com/home"},
      {"app_open_update", Json::object(), nullptr, "https://account.dorv.app/download/?from=0.10.19"},
  };
  for (const auto& c : cases) {
    auto answer = harness_->call(c.command, c.args);
    ASSERT_TRUE(answer.ok) << c.command << ": " << answer.value;
    EXPECT_EQ(answer.value, c.answer) << c.command;
    // Expecting a list of exactly one shows that the command opened its address once and nothing
    // else.
    EXPECT_EQ(recorder_.take(), std::vector<std::string>{c.address}) << c.command;
  }
  // Topics are case-sensitive: "telegram" was accepted above, "Telegram" is not.
  auto unknown = harness_->call("open_setup_link", {{"topic", "Telegram"}});
  EXPECT_EQ(unknown.value, Json("Unknown guide"));
  auto site = harness_->call("open_social_website", {{"provider", "myspace"}, {"profile", ""}});
  EXPECT_EQ(site.value, Json("This website is not supported."));
  // The provider is valid here, so the refusal is about the profile name alone.
  auto profile = harness_->call("open_social_website", {{"provider", "x"}, {"profile", ".."}});
  EXPECT_EQ(profile.value, Json("Choose a valid Chrome profile."));
  EXPECT_EQ(harness_->call("social_signin_ready").value, Json::array());
  // The loop emptied the list after its last case, so anything found now would come from the
  // refused calls.
  EXPECT_EQ(recorder_.take(), std::vector<std::string>{}) << "a refused address never reaches the desktop";
}

TEST_F(DefaultBrowserCommands, ADesktopWithoutABrowserAnswersEachCommandsOwnMessage) {
  recorder_.refuse(true);
  struct Case {
    std::string command;
    Json args;
    std::string message;
  };
  // The setup guide has a message of its own, while the other three commands share one.
  const std::vector<Case> cases = {
      {"app_open_link",
       {{"url", std::string(kFreeKeyAddress)}},
       "Your browser could not open. Set a default browser in Windows Settings and try again."},
      {"open_setup_link", {{"topic", "bale"}}, "Could not open browser; use the address shown in the guide"},
      {"open_social_website",
       {{"provider", "x"}, {"profile", ""}},
       "Your browser could not open. Set a default browser in Windows Settings and try again."},
      {"app_open_update", Json::object(),
       "Your browser could not open. Set a default browser in Windows Settings and try again."},
  };
  for (const auto& c : cases) {
    auto answer = harness_->call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, Json(c.message)) << c.command;
  }
}

}  // namespace
}  // namespace dorv
