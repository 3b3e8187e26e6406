// The agent's hands on the session's real X display: XTest input into fixture windows, whose event
// logs say what arrived.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/desktop_input.h"
#include "agent/screen_capture.h"
#include "agent/task_limits.h"
#include "support/fixture_window.h"
#include "support/temp_folder.h"
#include "support/x11_test_display.h"

namespace dorv {
namespace {

using platform::ScreenRect;

// Every live X11 part the hands need, one set per test.
struct RealDesk {
  std::unique_ptr<platform::DesktopWindows> desktop;
  std::unique_ptr<platform::InputInjector> input;
  std::unique_ptr<platform::ScreenGrabber> grabber;
  platform::GioDesktopPrograms programs;
  BrowserLauncher browsers{[](std::string_view) -> Result<std::filesystem::path> {
    return failure("Chrome is not installed");
  }};
  BrowserChoiceState choice;
  AgentFlags flags;
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(3);
  TaskGeneration generation{counter, 3};
  std::optional<DesktopHands> hands;

  bool open() {
    auto opened_desktop = platform::open_x11_desktop_windows();
    auto opened_input = platform::open_x11_input_injector();
    auto opened_grabber = platform::open_x11_screen_grabber();
    if (!opened_desktop || !opened_input || !opened_grabber) return false;
    desktop = std::move(*opened_desktop);
    input = std::move(*opened_input);
    grabber = std::move(*opened_grabber);
    hands.emplace(DesktopHands{*desktop, *input, *grabber, programs, browsers, choice,
                               OwnWindows{getpid(), {}}, nullptr, flags});
    return true;
  }

  // The whole screen as the agent planned on it just now.
  PlannedScreen planned_now() {
    auto capture = capture_screen(*grabber, 0, 0, 0, 1920, 1080);
    EXPECT_TRUE(capture.has_value());
    return capture ? PlannedScreen::of(*capture) : PlannedScreen{};
  }

  Status perform(const Action& action) { return check_and_perform(*hands, generation, planned_now(), action); }
};

std::unique_ptr<test::FixtureWindow> start_window(const char* title, const char* class_name, const char* colour,
                                                  const char* geometry, bool override_redirect = false,
                                                  const char* type = "") {
  test::FixtureWindowOptions options;
  options.title = title;
  options.class_name = class_name;
  options.colour = colour;
  options.geometry = geometry;
  options.override_redirect = override_redirect;
  options.type = type;
  return test::FixtureWindow::start(options);
}

// The fixture's lines from `prefixes`, in order.
std::vector<std::string> lines_starting(const test::FixtureWindow& window, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> found;
  for (const std::string& line : window.events()) {
    for (const char* prefix : prefixes) {
      if (line.starts_with(prefix)) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

std::vector<KeySym> keyboard_mapping(Display* display) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  std::vector<KeySym> mapping(syms, syms + (high - low + 1) * per);
  XFree(syms);
  return mapping;
}

class DesktopInput : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DISPLAY();
    ASSERT_TRUE(display_);
    ASSERT_TRUE(desk_.open());
    // A desktop that fills the screen below every window, so nothing else on it can change between
    // plan and act.
    backdrop_ = start_window("Backdrop", "DorvBackdrop", "203040", "1920x1080+0+0", false, "desktop");
    window_ = start_window("Notes", "DorvNotes", "e0e0d0", "800x600+300+200");
    ASSERT_TRUE(backdrop_ && window_);
    test::pause_for(std::chrono::milliseconds(300));
  }

  test::TestDisplay display_;
  RealDesk desk_;
  std::unique_ptr<test::FixtureWindow> backdrop_, window_;
};

TEST_F(DesktopInput, AClickLandsOnTheGivenPoint) {
  ASSERT_TRUE(desk_.perform(actions::Click{700, 450}));
  ASSERT_TRUE(window_->wait_for_event("button-release 1 700 450", std::chrono::seconds(3)))
      << ::testing::PrintToString(window_->events());
  EXPECT_EQ(lines_starting(*window_, {"button-"}),
            (std::vector<std::string>{"button-press 1 700 450", "button-release 1 700 450"}));
  EXPECT_EQ(desk_.flags.last_cursor_x, 700);
  EXPECT_EQ(desk_.flags.last_cursor_y, 450);
  EXPECT_FALSE(desk_.flags.input_busy);
}

TEST_F(DesktopInput, TypedTextArrivesAsItsCharactersAndTheKeyboardIsGivenBack) {
  const std::vector<KeySym> before = keyboard_mapping(display_.get());
  ASSERT_TRUE(desk_.perform(actions::Type{"سلام\nok😀"}));
  ASSERT_TRUE(window_->wait_for_event("char U+1F600", std::chrono::seconds(3)));
  EXPECT_EQ(lines_starting(*window_, {"char ", "key-press Shift", "key-release Shift", "key-press Return",
                                      "key-release Return"}),
            (std::vector<std::string>{"char U+0633", "char U+0644", "char U+0627", "char U+0645",
                                      "key-press Shift_L", "key-press Return", "key-release Return",
                                      "key-release Shift_L", "char U+006F", "char U+006B", "char U+1F600"}))
      << ::testing::PrintToString(window_->events());
  EXPECT_EQ(keyboard_mapping(display_.get()), before) << "every lent key code carries its own keysyms again";
}

TEST_F(DesktopInput, AShortcutGoesDownInOrderAndComesUpInReverse) {
  ASSERT_TRUE(desk_.perform(actions::Hotkey{"CTRL+SHIFT+S"}));
  ASSERT_TRUE(window_->wait_for_event("key-release Control_L", std::chrono::seconds(3)));
  EXPECT_EQ(lines_starting(*window_, {"key-"}),
            (std::vector<std::string>{"key-press Control_L", "key-press Shift_L", "key-press s", "key-release s",
                                      "key-release Shift_L", "key-release Control_L"}));
}

TEST_F(DesktopInput, TheWindowsKeyIsSuper) {
  ASSERT_TRUE(desk_.perform(actions::Hotkey{"WIN"}));
  ASSERT_TRUE(window_->wait_for_event("key-release Super_L", std::chrono::seconds(3)));
  EXPECT_EQ(lines_starting(*window_, {"key-"}),
            (std::vector<std::string>{"key-press Super_L", "key-release Super_L"}));
}

TEST_F(DesktopInput, AClickOverATerminalIsRefusedThoughTheTargetIsHarmless) {
  auto terminal = start_window("~/projects", "XTerm", "000000", "300x200+900+600");
  ASSERT_TRUE(terminal);
  test::pause_for(std::chrono::milliseconds(200));
  const Status clicked = perform_desktop_action(*desk_.hands, actions::Click{1000, 700}, window_->id(),
                                                desk_.generation, 0, 0);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error(), kSensitiveWindowMessage);
  test::pause_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(lines_starting(*terminal, {"button-"}).empty());
  EXPECT_TRUE(lines_starting(*window_, {"button-"}).empty());
}

TEST_F(DesktopInput, TheScreenChangedSincePlanningSendsNothing) {
  const PlannedScreen planned = desk_.planned_now();
  auto cover = start_window("Cover", "DorvCover", "ffffff", "1920x1080+0+0", true);
  ASSERT_TRUE(cover);
  test::pause_for(std::chrono::milliseconds(200));
  const Status clicked = check_and_perform(*desk_.hands, desk_.generation, planned, actions::Click{700, 450});
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error(), kScreenChangedMessage);
  EXPECT_TRUE(lines_starting(*cover, {"button-"}).empty());
}

// A freedesktop entry of the session's own XDG data folder that starts a fixture window.
class InstalledEntry {
 public:
  InstalledEntry(const std::string& file, const std::string& body) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data == nullptr) return;
    path_ = std::filesystem::path(data) / "applications" / file;
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_) << body;
  }
  ~InstalledEntry() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  bool installed() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

TEST_F(DesktopInput, OpenappStartsTheDesktopsCalculatorAndSaysWhenThereIsNone) {
  if (std::getenv("XDG_DATA_HOME") == nullptr) GTEST_SKIP() << "needs the test session's own XDG folders";
  if (desk_.programs.find(platform::DesktopProgram::Calculator)) {
    GTEST_SKIP() << "this machine has a calculator of its own installed";
  }
  const Status none = perform_desktop_action(*desk_.hands, actions::Openapp{"calculator"}, 0, desk_.generation, 0, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kApplicationUnavailableMessage);

  // The fixture window ends when its input closes, and a started program's input is empty: a pipe
  // from sleep keeps it open for the test.
  const test::TempFolder folder("dorv-openapp");
  const auto script = folder / "calculator.sh";
  std::ofstream(script) << "#!/bin/sh\nsleep 20 | exec " << test::FixtureWindow::program_path()
                        << " --title 'Test calculator' --class DorvCalculator --geometry 300x300+50+50 > /dev/null\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const InstalledEntry entry("dorv-test-calculator.desktop",
                             "[Desktop Entry]\nType=Application\nName=Test calculator\nCategories=Utility;Calculator;\n"
                             "Exec=" + script.string() + "\n");
  ASSERT_TRUE(entry.installed());
  // GIO notices the new entry through a file monitor of its own.
  std::optional<std::string> found;
  for (int i = 0; i < 100 && !found; ++i, test::pause_for(std::chrono::milliseconds(30))) {
    found = desk_.programs.find(platform::DesktopProgram::Calculator);
  }
  ASSERT_EQ(found, "dorv-test-calculator.desktop");
  ASSERT_TRUE(perform_desktop_action(*desk_.hands, actions::Openapp{"calculator"}, 0, desk_.generation, 0, 0));
  std::int64_t started = 0;
  for (int i = 0; i < 200 && started == 0; ++i, test::pause_for(std::chrono::milliseconds(25))) {
    for (platform::WindowId window : desk_.desktop->stacking_top_down()) {
      const auto facts = desk_.desktop->facts(window);
      if (facts && facts->title == "Test calculator") started = facts->process_id;
    }
  }
  ASSERT_GT(started, 0) << "the calculator's window came up";
  kill(static_cast<pid_t>(started), SIGKILL);
}

}  // namespace
}  // namespace dorv
