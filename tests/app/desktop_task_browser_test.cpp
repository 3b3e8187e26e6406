// The browser a desktop task settles on at its start, with a real launcher whose "chrome" is a
// program that starts and exits at once (the machine's real browser would open windows on the
// test display), and the real stop signal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/desktop_task_commands.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;

class TaskBrowser : public ::testing::Test {
 protected:
  Status settle(std::optional<std::string> browser, std::optional<std::string> profile, std::string_view text,
                const StopSignal::Waiter& stop, std::chrono::milliseconds start_pause = kBrowserStartPause) {
    const BrowserSettling settling{
        .launcher = launcher_,
        .choice = choice_,
        .stop = stop,
        .find_profile = [](std::string_view request) -> std::optional<BrowserProfile> {
          if (request.find("work account") == std::string_view::npos) return std::nullopt;
          return BrowserProfile{.browser = "chrome", .id = "Profile 2", .name = "Work", .email = "w@example.com"};
        },
        .start_pause = start_pause,
    };
    return settle_task_browser(settling, read_task_browser(browser, profile), text);
  }

  test::TempFolder own_root_{"dorv-task-browser"};
  BrowserLauncher launcher_{[](std::string_view tool) -> Result<std::filesystem::path> {
                              if (tool == "chrome") return std::filesystem::path("/bin/true");
                              return failure(std::string(tool) +
                                             " is not installed in a supported location. Install it or use desktop "
                                             "mode.");
                            },
                            own_root_.path(), [](std::string_view) -> Status { return {}; }};
  BrowserChoiceState choice_;
  StopSignal signal_;
};

TEST_F(TaskBrowser, TheChoiceFollowsTheRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> browser, profile;
    std::string text;
    BrowserChoice::Kind kind;
    std::string chosen_browser, chosen_profile;
    std::string failure;
  };
  const Case cases[] = {
      {"no browser keeps the earlier choice", std::nullopt, "Profile 9", "post it", BrowserChoice::Kind::Own, "chrome",
       "", ""},
      {"a browser without a profile keeps it too", "edge", std::nullopt, "post it", BrowserChoice::Kind::Own, "chrome",
       "", ""},
      {"a named profile", "chrome", "Profile 1", "post it", BrowserChoice::Kind::Profile, "chrome", "Profile 1", ""},
      {"the user's profile named in the current request", "mine", "ignored",
       "earlier\nCurrent request: use my work account", BrowserChoice::Kind::Profile, "chrome", "Profile 2", ""},
      {"a profile named only before the current request", "mine", std::nullopt,
       "use my work account\nCurrent request: post it", BrowserChoice::Kind::None, "", "", ""},
      {"the own browser that is not installed", "edge", "dorv", "post it", BrowserChoice::Kind::Own, "edge", "",
       "edge is not installed in a supported location. Install it or use desktop mode."},
  };
  for (const Case& c : cases) {
    choice_.set_own("chrome");
    const StopSignal::Waiter stop = signal_.waiter();
    signal_.notify_waiters();  // the waits are not what this test looks at
    const Status settled = settle(c.browser, c.profile, c.text, stop);
    if (c.failure.empty()) {
      EXPECT_TRUE(settled) << c.name << ": " << settled.error();
    } else {
      ASSERT_FALSE(settled) << c.name;
      EXPECT_EQ(settled.error(), c.failure) << c.name;
    }
    const BrowserChoice now = choice_.current();
    EXPECT_EQ(now.kind, c.kind) << c.name;
    EXPECT_EQ(now.browser, c.chosen_browser) << c.name;
    EXPECT_EQ(now.profile, c.chosen_profile) << c.name;
  }
}

// The wait after a browser start gives its window time to open; a stop in it ends the command at
// once rather than after the whole wait. The wait here is a day long: only the stop can end it.
TEST_F(TaskBrowser, AStopEndsTheWaitAfterTheOwnBrowserStarts) {
  for (const char* browser : {"chrome", "mine"}) {
    const StopSignal::Waiter stop = signal_.waiter();
    std::jthread stopper([this] {
      std::this_thread::sleep_for(50ms);
      signal_.notify_waiters();
    });
    const Status settled = settle(browser, "dorv", "Current request: open my work account mail", stop, 24h);
    EXPECT_TRUE(settled) << browser;
    EXPECT_TRUE(stop.stopped()) << browser;
  }
  EXPECT_TRUE(std::filesystem::is_directory(own_root_.path() / "chrome")) << "the own browser's folder was made";
}

TEST_F(TaskBrowser, WithoutAStopTheWaitIsWhole) {
  const StopSignal::Waiter stop = signal_.waiter();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle("chrome", "dorv", "post it", stop));
  EXPECT_GE(std::chrono::steady_clock::now() - began, kBrowserStartPause);
}

}  // namespace
}  // namespace dorv
