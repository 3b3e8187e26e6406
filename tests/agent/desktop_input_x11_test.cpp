// The agent's hands on the session's real X display: XTest input into fixture windows, whose event
// logs say what arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "agent/cursor_note.h"
#include "agent/desktop_input.h"
#include "agent/screen_capture.h"
#include "agent/task_limits.h"
#include "common/utf8.h"
#include "support/fixture_window.h"
#include "support/folder_watch.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"
// Xlib last (through this header, whose own macros the next one undoes).
#include <X11/XKBlib.h>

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
  BrowserLauncher browsers{
      [](std::string_view) -> Result<std::filesystem::path> { return failure("Chrome is not installed"); }};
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
    hands.emplace(
        DesktopHands{*desktop, *input, *grabber, programs, browsers, choice, OwnWindows{getpid(), {}}, nullptr, flags});
    return true;
  }

  // The whole screen as the agent planned on it just now.
  PlannedScreen planned_now() {
    auto capture = capture_screen(*grabber, 0, 0, 0, 1920, 1080);
    EXPECT_TRUE(capture.has_value());
    return capture ? PlannedScreen::of(*capture) : PlannedScreen{};
  }

  Status perform(const Action& action) {
    return without_kind(check_and_perform(*hands, generation, planned_now(), action));
  }

  // The same hands with other input.
  DesktopHands hands_with(platform::InputInjector& other_input) {
    return DesktopHands{*desktop, other_input, *grabber, programs, browsers, choice, OwnWindows{getpid(), {}},
                        nullptr,  flags};
  }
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
std::vector<std::string> lines_starting(const test::FixtureWindow& window,
                                        std::initializer_list<const char*> prefixes) {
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

// The keyboard as both kinds of client read it: the core keysyms of every key code, then each key's
// XKB symbols (the key type of each group, the group count, the width and the keysyms), so that a
// key given back with the right keysyms but another key type shows as a difference.
std::vector<KeySym> keyboard_mapping(Display* display) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  std::vector<KeySym> mapping(syms, syms + (high - low + 1) * per);
  XFree(syms);
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (keyboard == nullptr) return mapping;
  for (int code = low; code <= high; ++code) {
    const XkbSymMapRec& key = keyboard->map->key_sym_map[code];
    mapping.insert(mapping.end(), std::begin(key.kt_index), std::end(key.kt_index));
    mapping.push_back(key.group_info);
    mapping.push_back(key.width);
    const KeySym* first = XkbKeySymsPtr(keyboard, code);
    mapping.insert(mapping.end(), first, first + XkbKeyNumSyms(keyboard, code));
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return mapping;
}

// Whether the window manager has taken `window` in: listed, mapped within its frame.
bool managed(platform::DesktopWindows& desktop, platform::WindowId window) {
  const std::vector<platform::WindowId> listed = desktop.stacking_top_down();
  if (std::ranges::find(listed, window) == listed.end()) return false;
  const auto facts = desktop.facts(window);
  return facts && facts->viewable && facts->frame;
}

// Sends a key of the test's own to the window and waits for it to arrive: the server hands a
// window its input in order, so once this has come everything sent to it before has come too.
bool all_arrived(test::TestDisplay& display, const test::FixtureWindow& window) {
  display.send_key(window.id(), XK_F12);
  return window.wait_for_event("key-release F12", std::chrono::seconds(30));
}

// How many of the fixture's lines start with `prefix`.
std::size_t count_starting(const std::vector<std::string>& lines, const char* prefix) {
  return static_cast<std::size_t>(
      std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); }));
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
    // Once the window manager has framed both and given the notes the focus, it is done with them.
    ASSERT_TRUE(display_.wait_for_desktop([&] {
      return managed(*desk_.desktop, backdrop_->id()) && managed(*desk_.desktop, window_->id()) &&
             desk_.desktop->active_window() == window_->id();
    })) << "the window manager never took the windows in";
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
  EXPECT_EQ(lines_starting(*window_,
                           {"char ", "key-press Shift", "key-release Shift", "key-press Return", "key-release Return"}),
            (std::vector<std::string>{"char U+0633", "char U+0644", "char U+0627", "char U+0645", "key-press Shift_L",
                                      "key-press Return", "key-release Return", "key-release Shift_L", "char U+006F",
                                      "char U+006B", "char U+1F600"}))
      << ::testing::PrintToString(window_->events());
  EXPECT_EQ(keyboard_mapping(display_.get()), before) << "every lent key code carries its own keysyms again";
}

// The fixture's line for each character, as it logs them.
std::vector<std::string> char_lines(std::u32string_view text) {
  std::vector<std::string> lines;
  for (const char32_t character : text) {
    char line[32];
    std::snprintf(line, sizeof line, "char U+%04X", static_cast<unsigned>(character));
    lines.emplace_back(line);
  }
  return lines;
}

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (const char32_t character : text) append_utf8(out, character);
  return out;
}

// More characters the keyboard lacks than it has spare key codes: they go in batch after batch,
// each batch's codes lent in one change of the keyboard, and every code comes back as it was.
std::u32string many_missing_characters() {
  std::u32string text = U"سلام دنیا ";
  // 60 different CJK characters, each twice: more than the session's spare codes (19 under Xvfb).
  for (char32_t i = 0; i < 120; ++i) text.push_back(0x4e00 + (i % 60) * 13);
  text += U"گچ😀";
  return text;
}

// Every program on the display, the window manager among them, reads the keyboard again after each
// change; after many changes it may lag for seconds. The next test waits until the window manager
// manages a new window again.
void await_window_manager(platform::DesktopWindows& desktop) {
  auto probe = start_window("Probe", "DorvProbe", "808080", "50x50+0+0");
  if (!probe) return;
  test::TestDisplay display;
  const std::function<bool()> listed = [&] {
    const std::vector<platform::WindowId> managed = desktop.stacking_top_down();
    return std::find(managed.begin(), managed.end(), probe->id()) != managed.end();
  };
  if (display) (void)display.wait_for_desktop(listed, std::chrono::seconds(60));
}

TEST_F(DesktopInput, TextNeedingManyBatchesOfLentKeysArrivesExactlyAndTheKeyboardIsGivenBack) {
  const std::vector<KeySym> before = keyboard_mapping(display_.get());
  const std::u32string first = many_missing_characters(), second = U"ok 中文";
  ASSERT_TRUE(desk_.perform(actions::Type{utf8_of(first) + "\n" + utf8_of(second)}));
  std::vector<std::string> expected = char_lines(first);
  const std::vector<std::string> after_line_break = char_lines(second);
  expected.insert(expected.end(), after_line_break.begin(), after_line_break.end());
  ASSERT_TRUE(window_->wait_for_event(expected.back(), std::chrono::seconds(10)));
  EXPECT_EQ(lines_starting(*window_, {"char "}), expected);
  EXPECT_EQ(lines_starting(*window_, {"key-press Return"}).size(), 1u) << "the line break is Shift+Enter";
  EXPECT_EQ(keyboard_mapping(display_.get()), before) << "every lent key code carries its own keysyms again";
  await_window_manager(*desk_.desktop);
}

// A stop in the middle of a later batch: what arrived is the text up to there, exactly, and the
// keyboard is given back byte for byte.
TEST_F(DesktopInput, AStopPartWayThroughTheBatchesGivesTheKeyboardBack) {
  const std::vector<KeySym> before = keyboard_mapping(display_.get());
  const std::u32string text = many_missing_characters();
  const std::vector<std::string> all = char_lines(text);
  std::jthread stopper([&] {
    (void)window_->wait_for_lines(
        [](const std::vector<std::string>& lines) { return count_starting(lines, "char ") >= 100; },
        std::chrono::seconds(60));
    ++*desk_.counter;
  });
  const Status typed = desk_.perform(actions::Type{utf8_of(text)});
  stopper.join();
  ASSERT_FALSE(typed) << "the stop came before the last character";
  EXPECT_EQ(typed.error(), "Stopped.");
  ASSERT_TRUE(all_arrived(display_, *window_));
  const std::vector<std::string> arrived = lines_starting(*window_, {"char "});
  ASSERT_GE(arrived.size(), 100u);
  ASSERT_LT(arrived.size(), all.size());
  EXPECT_EQ(arrived, std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(arrived.size())));
  EXPECT_EQ(keyboard_mapping(display_.get()), before) << "every lent key code carries its own keysyms again";
  await_window_manager(*desk_.desktop);
}

// The user's lock keys as the test sets them on the server, with none left locked afterwards.
class LockedModifiers {
 public:
  LockedModifiers(Display* display, bool caps, bool num)
      : display_(display),
        num_lock_(XkbKeysymToModifiers(display, XK_Num_Lock)),
        set_((caps ? LockMask : 0u) | (num ? num_lock_ : 0u)) {
    lock(set_);
  }
  ~LockedModifiers() { lock(0); }
  LockedModifiers(const LockedModifiers&) = delete;
  LockedModifiers& operator=(const LockedModifiers&) = delete;
  unsigned set() const { return set_; }
  unsigned now() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods & (LockMask | num_lock_);
  }
  bool has_num_lock() const { return num_lock_ != 0; }

 private:
  void lock(unsigned mods) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask | num_lock_, mods);
    XSync(display_, False);
  }
  Display* display_;
  unsigned num_lock_, set_;
};

struct LockCase {
  const char* name;
  bool caps, num;
  friend void PrintTo(const LockCase& locks, std::ostream* out) { *out << locks.name; }
};

class TypingUnderLocks : public DesktopInput, public ::testing::WithParamInterface<LockCase> {};

// Caps Lock would turn the letters of both a lent key code (é) and the keyboard's own keys (h, and
// Shift with h) into their other case; the text arrives as written and the user's locks stay as set.
TEST_P(TypingUnderLocks, TextArrivesInItsOwnCaseAndTheLocksStay) {
  const LockedModifiers locks(display_.get(), GetParam().caps, GetParam().num);
  ASSERT_TRUE(locks.has_num_lock()) << "the session's keyboard has a Num Lock";
  ASSERT_EQ(locks.now(), locks.set());

  ASSERT_TRUE(desk_.perform(actions::Type{"Hello, World é"}));
  std::vector<std::string> expected;
  for (const char32_t character : std::u32string_view(U"Hello, World é")) {
    char line[32];
    std::snprintf(line, sizeof line, "char U+%04X", static_cast<unsigned>(character));
    expected.emplace_back(line);
  }
  // Every character, in whichever case it came.
  ASSERT_TRUE(all_arrived(display_, *window_));
  EXPECT_EQ(lines_starting(*window_, {"char "}), expected);
  EXPECT_EQ(locks.now(), locks.set()) << "the user's lock keys are as they were";
}

INSTANTIATE_TEST_SUITE_P(Locks, TypingUnderLocks,
                         ::testing::Values(LockCase{"CapsLock", true, false}, LockCase{"CapsAndNumLock", true, true},
                                           LockCase{"NoLock", false, false}, LockCase{"NumLock", false, true}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// A stop while the text goes in ends the typing with the user's Caps Lock locked again.
TEST_F(DesktopInput, AStopPartWayThroughTheTextLocksCapsLockAgain) {
  const LockedModifiers locks(display_.get(), true, false);
  ASSERT_EQ(locks.now(), static_cast<unsigned>(LockMask));
  std::jthread stopper([&] {
    if (window_->wait_for_event("key-press e", std::chrono::seconds(5))) ++*desk_.counter;
  });
  const Status typed = desk_.perform(actions::Type{"Hello" + std::string(400, 'x')});
  stopper.join();
  ASSERT_FALSE(typed) << "the stop came before the last character";
  // The window writes a character's line after its key's: read them once it has all it was sent.
  ASSERT_TRUE(all_arrived(display_, *window_));
  const std::vector<std::string> arrived = lines_starting(*window_, {"char "});
  ASSERT_GE(arrived.size(), 2u);
  EXPECT_EQ(std::vector(arrived.begin(), arrived.begin() + 2),
            (std::vector<std::string>{"char U+0048", "char U+0065"}));
  EXPECT_EQ(locks.now(), static_cast<unsigned>(LockMask));
}

// The real input, with a hook after each key event and each character it sent: what the test does
// there happens between two of the agent's batches, at the moment that matters.
class HookedInput final : public platform::InputInjector {
 public:
  explicit HookedInput(platform::InputInjector& input) : input_(input) {}
  std::function<void()> after_character;
  std::function<void()> after_chord;

  bool warp_pointer(platform::ScreenPoint point) override { return input_.warp_pointer(point); }
  bool nudge_pointer() override { return input_.nudge_pointer(); }
  bool button(platform::PointerButton button, bool down) override { return input_.button(button, down); }
  bool wheel(std::int32_t notches) override { return input_.wheel(notches); }
  std::optional<platform::ScreenPoint> pointer_position() override { return input_.pointer_position(); }
  bool key(platform::InputKey key, platform::KeyDirection direction) override { return input_.key(key, direction); }
  bool character(char32_t code_point) override { return input_.character(code_point); }
  platform::Delivery character_into(platform::WindowId window, char32_t code_point) override {
    const platform::Delivery delivery = input_.character_into(window, code_point);
    if (delivery == platform::Delivery::Sent && after_character) after_character();
    return delivery;
  }
  platform::Delivery chord_into(platform::WindowId window, std::span<const platform::InputKey> keys) override {
    const platform::Delivery delivery = input_.chord_into(window, keys);
    if (after_chord) after_chord();
    return delivery;
  }
  std::optional<std::size_t> prepare_characters(std::u32string_view text) override {
    return input_.prepare_characters(text);
  }
  void restore_keyboard() override { input_.restore_keyboard(); }

 private:
  platform::InputInjector& input_;
};

// The window manager learns of a focus change after the X server does: another program that takes
// the focus while the text goes in gets none of it.
TEST_F(DesktopInput, ASecondWindowTakingTheFocusMidTypingReceivesNothing) {
  auto other = start_window("Other", "DorvOther", "d0e0f0", "400x300+1400+100");
  ASSERT_TRUE(other);
  // The window manager gives a new window the focus; once it has, the notes take it back.
  ASSERT_TRUE(display_.wait_for_desktop([&] { return desk_.desktop->active_window() == other->id(); }));
  ASSERT_TRUE(bring_window_to_front(*desk_.desktop, window_->id()));
  HookedInput hooked(*desk_.input);
  int typed_so_far = 0;
  hooked.after_character = [&] {
    if (++typed_so_far != 3) return;
    XSetInputFocus(display_.get(), other->id(), RevertToParent, CurrentTime);
    XSync(display_.get(), False);
  };
  DesktopHands hands = desk_.hands_with(hooked);
  const InputStatus typed =
      check_and_perform(hands, desk_.generation, desk_.planned_now(), actions::Type{"abcdefghij"});
  ASSERT_TRUE(all_arrived(display_, *window_) && all_arrived(display_, *other));
  ASSERT_FALSE(typed) << ::testing::PrintToString(lines_starting(*window_, {"char "})) << " / "
                      << ::testing::PrintToString(other->events());
  EXPECT_EQ(typed.error().message, kFocusChangedMessage);
  EXPECT_EQ(lines_starting(*window_, {"char "}),
            (std::vector<std::string>{"char U+0061", "char U+0062", "char U+0063"}));
  EXPECT_EQ(lines_starting(*other, {"key-", "char "}), (std::vector<std::string>{"key-press F12", "key-release F12"}))
      << "only the test's own key";
}

// The agent's own Escape goes down and up inside the display's hold, where no other program's
// request is handled, so the watch of the user's hands never reads it down; the watch looks right
// after it, while the agent's mark of its own Escape still stands, and does not pause the agent.
// The user's Escape does.
TEST_F(DesktopInput, TheAgentsOwnEscapeDoesNotPauseItButTheUsersDoes) {
  HookedInput hooked(*desk_.input);
  bool watched = false;
  hooked.after_chord = [&] {
    watched = true;
    watch_user_input(desk_.flags, *desk_.desktop);
  };
  DesktopHands hands = desk_.hands_with(hooked);
  desk_.flags.active = true;  // the watch looks only while the agent has control
  ASSERT_TRUE(check_and_perform(hands, desk_.generation, desk_.planned_now(), actions::Key{"Escape"}));
  EXPECT_TRUE(watched) << "the Escape went in as a chord into the target";
  EXPECT_EQ(desk_.flags.interrupt, AgentInterrupt::None);
  EXPECT_TRUE(window_->wait_for_event("key-release Escape", std::chrono::seconds(3)));

  display_.key(XK_Escape, true);
  watch_user_input(desk_.flags, *desk_.desktop);
  display_.key(XK_Escape, false);
  EXPECT_EQ(desk_.flags.interrupt, AgentInterrupt::EscapePressed);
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
  EXPECT_EQ(lines_starting(*window_, {"key-"}), (std::vector<std::string>{"key-press Super_L", "key-release Super_L"}));
}

TEST_F(DesktopInput, AClickOverATerminalIsRefusedThoughTheTargetIsHarmless) {
  auto terminal = start_window("~/projects", "XTerm", "000000", "300x200+900+600");
  ASSERT_TRUE(terminal);
  // Framed and listed is not yet over the point (seen once on two busy cores): wait until the desktop
  // says the terminal is what lies under the click, as the agent's own check will read it.
  ASSERT_TRUE(display_.wait_for_desktop([&] {
    return managed(*desk_.desktop, terminal->id()) &&
           window_at_point(*desk_.desktop, platform::ScreenPoint{1000, 700}) == terminal->id();
  }));
  const Status clicked =
      perform_desktop_action(*desk_.hands, actions::Click{1000, 700}, window_->id(), desk_.generation, 0, 0);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error(), kSensitiveWindowMessage);
  ASSERT_TRUE(all_arrived(display_, *terminal) && all_arrived(display_, *window_));
  EXPECT_TRUE(lines_starting(*terminal, {"button-"}).empty());
  EXPECT_TRUE(lines_starting(*window_, {"button-"}).empty());
}

TEST_F(DesktopInput, TheScreenChangedSincePlanningSendsNothing) {
  const PlannedScreen planned = desk_.planned_now();
  auto cover = start_window("Cover", "DorvCover", "ffffff", "1920x1080+0+0", true);
  // The server paints a window's background as it maps it, and the fixture is ready once mapped.
  ASSERT_TRUE(cover);
  const InputStatus clicked = check_and_perform(*desk_.hands, desk_.generation, planned, actions::Click{700, 450});
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().kind, InputRefusal::ScreenChanged);
  EXPECT_EQ(clicked.error().message, kScreenChangedMessage);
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
  // from sleep keeps it open for the test. The script and the sleep hold none of the test's own
  // output, which the test runner waits on to close.
  const test::TempFolder folder("dorv-openapp");
  const auto script = folder / "calculator.sh";
  std::ofstream(script) << "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nsleep 20 | exec "
                        << test::FixtureWindow::program_path()
                        << " --title 'Test calculator' --class DorvCalculator --geometry 300x300+50+50\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const InstalledEntry entry("dorv-test-calculator.desktop",
                             "[Desktop Entry]\nType=Application\nName=Test calculator\nCategories=Utility;Calculator;\n"
                             "Exec=" +
                                 script.string() + "\n");
  ASSERT_TRUE(entry.installed());
  // GIO notices the new entry through a file monitor of its own, which tells no one outside it.
  std::optional<std::string> found;
  (void)test::eventually(
      [&] { return (found = desk_.programs.find(platform::DesktopProgram::Calculator)).has_value(); },
      std::chrono::seconds(60));
  ASSERT_EQ(found, "dorv-test-calculator.desktop");
  ASSERT_TRUE(perform_desktop_action(*desk_.hands, actions::Openapp{"calculator"}, 0, desk_.generation, 0, 0));
  std::int64_t started = 0;
  (void)display_.wait_for_desktop(
      [&] {
        for (platform::WindowId window : desk_.desktop->stacking_top_down()) {
          const auto facts = desk_.desktop->facts(window);
          if (facts && facts->title == "Test calculator") started = facts->process_id;
        }
        return started != 0;
      },
      std::chrono::seconds(60));
  ASSERT_GT(started, 0) << "the calculator's window came up";
  kill(static_cast<pid_t>(started), SIGKILL);
}

// The editor the agent would open, started on a saved file: the file reaches it as its argument.
TEST_F(DesktopInput, TheEditorOpensOnTheFileItIsGiven) {
  if (std::getenv("XDG_DATA_HOME") == nullptr) GTEST_SKIP() << "needs the test session's own XDG folders";
  const test::TempFolder folder("dorv-editor");
  const auto marker = folder / "opened";
  const auto script = folder / "editor.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".part' && mv '" << marker.string()
                        << ".part' '" << marker.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const InstalledEntry entry("dorv-test-editor.desktop",
                             "[Desktop Entry]\nType=Application\nName=Test editor\nCategories=Utility;TextEditor;\n"
                             "Exec=" +
                                 script.string() + " %f\n");
  ASSERT_TRUE(entry.installed());
  const auto saved = folder / "notes with space.txt";
  std::ofstream(saved) << "hello";
  const std::string address = "file://" + folder.path().string() + "/notes%20with%20space.txt";
  // GIO notices the new entry through a file monitor of its own, which tells no one outside it.
  test::FolderWatch watch(folder.path());
  ASSERT_TRUE(test::eventually([&] { return desk_.programs.open_file("dorv-test-editor.desktop", address); },
                               std::chrono::seconds(60)));
  // The editor moves its marker into place whole.
  (void)watch.wait_for(
      IN_MOVED_TO, [](std::string_view name) { return name == "opened"; }, std::chrono::seconds(60));
  std::ifstream opened(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), saved.string());
}

// A program of the desktop run for a test, its standard output read at the end; killed if it is
// still running then.
// Its standard input holds `input` and stays open until close_input.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> arguments, const std::string& input = {}) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
    // A pipe holds far more than a few commands.
    if (!input.empty() && write(in_, input.data(), input.size()) != static_cast<ssize_t>(input.size())) close_input();
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    close_input();
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Everything it wrote, once it has ended of itself; nothing when it had not ended within `bound`
  // (a guard against a hang, not a time the test expects).
  std::optional<std::string> output_at_exit(std::chrono::seconds bound) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{out_, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

// The client window that `wanted` accepts, once the window manager lists it; 0 when none came up.
platform::WindowId wait_for_window(test::TestDisplay& display, platform::DesktopWindows& desktop,
                                   const std::function<bool(const platform::WindowFacts&)>& wanted) {
  platform::WindowId found = 0;
  (void)display.wait_for_desktop(
      [&] {
        for (platform::WindowId window : desktop.stacking_top_down()) {
          const auto facts = desktop.facts(window);
          if (facts && facts->viewable && wanted(*facts)) found = window;
        }
        return found != 0;
      },
      std::chrono::seconds(60));
  return found;
}

platform::WindowId wait_for_window_titled(test::TestDisplay& display, platform::DesktopWindows& desktop,
                                          std::string_view title) {
  return wait_for_window(display, desktop, [&](const platform::WindowFacts& facts) { return facts.title == title; });
}

bool front(platform::DesktopWindows& desktop, platform::WindowId window) {
  for (int i = 0; i < 20; ++i) {
    if (bring_window_to_front(desktop, window)) return true;
  }
  return false;
}

// The keyring's kind of prompt, whose title does not say "password": the real zenity dialog, with
// the session's accessibility bridge off, so that its program and arguments alone tell.
TEST_F(DesktopInput, TypingIntoAZenityPasswordDialogIsRefused) {
  RunningProgram zenity({"zenity", "--password", "--title", "Unlock keyring"});
  ASSERT_GT(zenity.pid(), 0) << "zenity is installed by scripts/setup.sh";
  const platform::WindowId dialog = wait_for_window_titled(display_, *desk_.desktop, "Unlock keyring");
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(front(*desk_.desktop, dialog));
  const Status typed = desk_.perform(actions::Type{"hunter2"});
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), kSensitiveWindowMessage);
  EXPECT_EQ(perform_desktop_action(*desk_.hands, actions::Key{"Enter"}, dialog, desk_.generation, 0, 0).error(),
            kSensitiveWindowMessage);
  // Enter from outside the agent accepts the dialog, which then prints what its field holds.
  ASSERT_TRUE(send_key_press(*desk_.input, platform::InputKey::Return, desk_.flags));
  EXPECT_EQ(zenity.output_at_exit(std::chrono::seconds(20)), "\n");
}

// A Qt field that hides its text, in a window whose title and class say nothing: Qt's applications
// answer no Collection query on the accessibility bus, so the guard walks the application's objects
// and finds the focused password text there. Enter from outside the agent then makes the field
// print what it holds: nothing arrived. The same field showing its text takes the typing.
TEST_F(DesktopInput, TypingIntoAQtPasswordFieldIsRefused) {
  // A desktop session runs its accessibility bus from the start; Qt looks for it and starts none.
  ASSERT_EQ(std::system("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                        "--method org.a11y.Bus.GetAddress >/dev/null"),
            0);
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "hidden" : "shown");
    RunningProgram field({"/usr/bin/python3", DORV_QT_PASSWORD_FIELD, "Account", hidden ? "--hidden" : "--shown"});
    ASSERT_GT(field.pid(), 0);
    // The window of this case's program: the last case's may still be on its way out.
    const platform::WindowId window =
        wait_for_window(display_, *desk_.desktop, [&](const platform::WindowFacts& facts) {
          return facts.title == "Account" && facts.process_id == field.pid();
        });
    ASSERT_NE(window, 0u) << "python3-pyqt5 is installed by scripts/setup.sh";
    ASSERT_TRUE(front(*desk_.desktop, window));
    if (hidden) {
      // Qt joins the bus on its own time and says nothing when it has: asked again and again.
      ASSERT_TRUE(test::eventually([&] { return desk_.desktop->focus_in_password_text(field.pid()); },
                                   std::chrono::seconds(60)))
          << "the accessibility bus did not tell of the focused password text";
      const Status typed = desk_.perform(actions::Type{"hunter2"});
      ASSERT_FALSE(typed);
      EXPECT_EQ(typed.error(), kSensitiveWindowMessage);
    } else {
      // The window may still be drawing itself between the plan's look and the act's: looked at
      // again, as the task would.
      Status typed = desk_.perform(actions::Type{"hunter2"});
      for (int look = 0; look < 20 && !typed && typed.error() == kScreenChangedMessage; ++look) {
        typed = desk_.perform(actions::Type{"hunter2"});
      }
      ASSERT_TRUE(typed) << typed.error();
    }
    // Enter goes where the focus is: in the field, whatever window came up on the display meanwhile.
    ASSERT_TRUE(front(*desk_.desktop, window));
    ASSERT_TRUE(send_key_press(*desk_.input, platform::InputKey::Return, desk_.flags));
    EXPECT_EQ(field.output_at_exit(std::chrono::seconds(20)), hidden ? "\n" : "hunter2\n");
  }
}

// Whether a client holds the keyboard: a grab of the test's own fails. Tried with the server held
// and let go at once, so that the prompt's own grab never meets it and fails.
bool keyboard_grabbed(Display* display) {
  XGrabServer(display);
  const int answer =
      XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (answer == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XUngrabServer(display);
  XSync(display, False);
  return answer == AlreadyGrabbed;
}

// The real prompts that grab the keyboard, smaller than any target, over the ordinary window: the
// agent's target is the window behind, and each prompt would get the keys. Refused whether the
// prompt is stacked over the target or the target was raised over it (the keyboard's grab alone
// tells then); the prompt's answer, once the user presses Enter in it, shows that nothing arrived,
// and the window behind got nothing either. pinentry is driven over its Assuan input;
// pinentry-gnome3 asks through the keyring's prompter (gcr-prompter).
TEST_F(DesktopInput, TypingBehindARealPromptThatGrabsTheKeyboardIsRefused) {
  struct Prompt {
    const char* what;
    std::vector<std::string> command;
    std::string input;  // the commands on its standard input
    const char* instance;
    std::string answer;  // what it prints once Enter accepts its empty field
  };
  const std::string pinentry_input = "SETDESC Passphrase for the test key\nGETPIN\n";
  const std::string pinentry_answer = "OK Pleased to meet you\nOK\nOK\n";
  const std::vector<Prompt> prompts{
      {"pinentry-gtk-2", {"pinentry-gtk-2"}, pinentry_input, "pinentry-gtk-2", pinentry_answer},
      {"pinentry-gnome3", {"pinentry-gnome3"}, pinentry_input, "gcr-prompter", pinentry_answer},
      {"x11-ssh-askpass",
       {"/usr/libexec/ssh-askpass/x11-ssh-askpass", "Enter passphrase"},
       "",
       "x11-ssh-askpass",
       "\n"},
      {"gnome-ssh-askpass", {"/usr/lib/openssh/gnome-ssh-askpass", "Enter passphrase"}, "", "gnome-ssh-askpass", "\n"},
  };
  std::vector<std::string> markers;  // the test's own keys, one pair a round
  for (const Prompt& prompt : prompts) {
    for (const bool target_raised : {false, true}) {
      SCOPED_TRACE(std::string(prompt.what) + (target_raised ? ", the target raised over it" : ", on top"));
      RunningProgram program(prompt.command, prompt.input);
      ASSERT_GT(program.pid(), 0) << prompt.what << " is installed by scripts/setup.sh";
      const platform::WindowId dialog =
          wait_for_window(display_, *desk_.desktop,
                          [&](const platform::WindowFacts& facts) { return facts.instance_name == prompt.instance; });
      ASSERT_NE(dialog, 0u);
      // The prompt takes the keyboard once its window is up, and tells no one when it has.
      ASSERT_TRUE(test::eventually([&] { return keyboard_grabbed(display_.get()); }, std::chrono::seconds(60)))
          << "the prompt never grabbed the keyboard";
      if (target_raised) {
        ASSERT_TRUE(front(*desk_.desktop, window_->id()));
      }
      const Status typed = desk_.perform(actions::Type{"hunter2"});
      ASSERT_FALSE(typed);
      EXPECT_EQ(typed.error(), kSensitiveWindowMessage);
      // The test's own key, this round's: once it has come, so has everything sent before it.
      markers.push_back("key-press F12");
      display_.send_key(window_->id(), XK_F12);
      ASSERT_TRUE(window_->wait_for_lines(
          [&](const std::vector<std::string>& lines) {
            return count_starting(lines, "key-release F12") == markers.size();
          },
          std::chrono::seconds(30)));
      // (The release of the user's Enter of the round before may come here: the prompt lets the
      // keyboard go as the key goes down.)
      EXPECT_EQ(lines_starting(*window_, {"key-press", "char "}), markers) << "only the test's own keys";
      // The user's Enter goes to the prompt, which holds the keyboard.
      display_.key(XK_Return, true);
      display_.key(XK_Return, false);
      if (!prompt.input.empty()) {
        // pinentry answers GETPIN, then ends with its input.
        program.close_input();
      }
      EXPECT_EQ(program.output_at_exit(std::chrono::seconds(60)), prompt.answer);
      ASSERT_TRUE(display_.wait_for_desktop([&] { return !desk_.desktop->facts(dialog).has_value(); }));
    }
  }
}

// The user's hand on the keyboard while the agent types: a Ctrl held down (the first key of the stop
// shortcut, say) would turn the characters into shortcuts. It takes the desktop back as a move of
// the mouse does, and no character goes in with it.
TEST_F(DesktopInput, AKeyTheUserHoldsWhileTheAgentTypesPausesItWithNothingSentAsAShortcut) {
  std::u32string text;
  for (int i = 0; i < 100; ++i) text += U"abcdefghij";
  bool pressed = false;
  std::jthread hand([&] {
    if (!window_->wait_for_lines(
            [](const std::vector<std::string>& lines) { return count_starting(lines, "char ") >= 20; },
            std::chrono::seconds(60))) {
      return;
    }
    display_.key(XK_Control_L, true);
    pressed = true;
  });
  const Status typed = desk_.perform(actions::Type{encode_utf8(text)});
  hand.join();
  display_.key(XK_Control_L, false);
  ASSERT_TRUE(pressed) << "the typing reached its twentieth character";
  ASSERT_FALSE(typed) << "the held key came before the last character";
  EXPECT_EQ(typed.error(), kMousePauseMessage);
  EXPECT_EQ(desk_.flags.interrupt, AgentInterrupt::MouseMoved);
  ASSERT_TRUE(all_arrived(display_, *window_));
  const std::optional<std::vector<std::string>> after = window_->events_after("key-press Control_L");
  ASSERT_TRUE(after) << ::testing::PrintToString(window_->events());
  std::vector<std::string> keys_after;
  std::ranges::copy_if(*after, std::back_inserter(keys_after),
                       [](const std::string& line) { return line.starts_with("key-") || line.starts_with("char "); });
  EXPECT_EQ(keys_after, (std::vector<std::string>{"key-release Control_L", "key-press F12", "key-release F12"}))
      << "nothing but the user's and the test's own keys after the user's Ctrl";
  // What went in before is the text's start, each character as itself.
  const std::vector<std::string> arrived = lines_starting(*window_, {"char "});
  const std::vector<std::string> all = char_lines(text);
  ASSERT_GE(arrived.size(), 20u);
  ASSERT_LT(arrived.size(), all.size());
  EXPECT_EQ(arrived, std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(arrived.size())));
}

// A toolkit's entry that hides its text, in a window whose title and class say nothing: where the
// accessibility bus answers, its role tells. The same entry showing its text takes the typing.
TEST_F(DesktopInput, TypingIntoAHiddenEntryIsRefusedWhereTheAccessibilityBusTells) {
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "hidden" : "shown");
    test::FixtureWindowOptions options;
    options.program = test::FixtureWindow::entry_program_path();
    options.title = "Sign in";
    options.class_name = "DorvSignIn";
    options.geometry = "600x200+400+300";
    options.accessible = true;
    if (!hidden) options.more_arguments = {"--visible"};
    auto entry = test::FixtureWindow::start(options);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(front(*desk_.desktop, entry->id()));
    ASSERT_TRUE(entry->wait_for_event("focus-in", std::chrono::seconds(10)));
    if (hidden) {
      // The toolkit's bridge joins the bus on its own time: wait for it to tell.
      // It says nothing to anyone when it has: asked again and again.
      const bool told = test::eventually([&] { return desk_.desktop->focus_in_password_text(entry->process_id()); },
                                         std::chrono::seconds(60));
      ASSERT_TRUE(told) << "the accessibility bus did not tell of the focused password text";
      EXPECT_FALSE(desk_.desktop->focus_in_password_text(window_->process_id()));
      const Status typed = desk_.perform(actions::Type{"hunter2"});
      ASSERT_FALSE(typed);
      EXPECT_EQ(typed.error(), kSensitiveWindowMessage);
      EXPECT_TRUE(lines_starting(*entry, {"text "}).empty());
      // Only the focus counts: with another window in front, the same entry is just a field.
      ASSERT_TRUE(front(*desk_.desktop, window_->id()));
      EXPECT_TRUE(test::eventually([&] { return !desk_.desktop->focus_in_password_text(entry->process_id()); },
                                   std::chrono::seconds(60)))
          << "the entry still counted as focused";
    } else {
      ASSERT_TRUE(desk_.perform(actions::Type{"hunter2"}));
      EXPECT_TRUE(entry->wait_for_event("text 7", std::chrono::seconds(10)));
      EXPECT_FALSE(desk_.desktop->focus_in_password_text(entry->process_id()));
    }
  }
}

}  // namespace
}  // namespace dorv
