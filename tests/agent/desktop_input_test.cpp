// The rules around input: the order of keys, what is refused before anything is sent, and where the
// pointer goes. Input is recorded here (support/recording_input.h); desktop_input_x11_test.cpp
// sends it for real.
#include "agent/desktop_input.h"

#include <gtest/gtest.h>

#include "agent/task_limits.h"
#include "support/fake_desktop_windows.h"
#include "support/fake_screen_grabber.h"
#include "support/recording_input.h"

namespace dorv {
namespace {

using platform::ScreenRect;
using test::RecordingInput;

using platform::Delivery;
using platform::InputKey;

// Expected lines are built by the same function that writes the recorded ones, so a change of
// their wording cannot make the two differ.
std::string key(InputKey key, bool down) {
  return RecordingInput::key_line(key, down ? platform::KeyDirection::Down : platform::KeyDirection::Up);
}
std::string character(char32_t code_point) { return "char " + RecordingInput::hex(code_point); }

// Stands in for the desktop's programs: it gives the same entry for whatever program is asked for,
// and notes each launch before answering, so an attempt that fails is recorded too.
class RecordingPrograms final : public platform::DesktopPrograms {
 public:
  std::optional<std::string> installed;
  bool starts = true;
  std::vector<std::string> launched;
  std::optional<std::string> find(platform::DesktopProgram) override { return installed; }
  bool launch(std::string_view entry) override {
    launched.emplace_back(entry);
    return starts;
  }
  bool open_file(std::string_view entry, std::string_view address) override {
    // The entry and the address are joined by a space into one line, which tells an opened file
    // from a plain launch in the same list.
    launched.push_back(std::string(entry) + " " + std::string(address));
    return starts;
  }
};

constexpr platform::WindowId kTarget = 5;
constexpr std::int64_t kBrowserProcess = 31;

// A whole desktop for one test, with recording parts in place of real ones. hands is built from
// the members above it and sees later changes to them, so it has to stay below them. The functions
// in browsers capture this, so a Desk must stay where it was made and not be copied or moved. Each
// test or case makes its own, because the recorded lists only grow.
struct Desk {
  test::FakeDesktopWindows desktop;
  RecordingInput input;
  test::FakeScreenGrabber grabber;
  RecordingPrograms programs;
  std::vector<std::string> browser_starts;  // tool keys asked for, and default-browser addresses
  BrowserLauncher browsers{[this](std::string_view tool) -> Result<std::filesystem::path> {
                             browser_starts.push_back(std::string(tool));
                             // A chosen browser never starts here. Its error text is what the
                             // tests look for to know that the request went this way and not to
                             // the default browser.
                             return failure("Chrome is not installed");
                           },
                           std::filesystem::path("/nonexistent/dorv-browser"),
                           [this](std::string_view url) -> Status {
                             // The prefix keeps addresses for the default browser apart from tool
                             // keys in the one list, and this way succeeds.
                             browser_starts.push_back("default " + std::string(url));
                             return {};
                           }};
  BrowserChoiceState choice;
  AgentFlags flags;
  // The task belongs to generation 9 and the counter agrees with it. A test stops the task by
  // setting the counter to 10, after which the two no longer match.
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(9);
  TaskGeneration generation{counter, 9};
  DesktopHands hands{desktop, input, grabber, programs, browsers, choice, OwnWindows{777, {}}, nullptr, flags};

  // The target starts out in front, so an action can go ahead unless a test arranges an obstacle.
  Desk() {
    desktop.add(kTarget, ScreenRect{0, 0, 1280, 800}, kBrowserProcess).title = "Page";
    desktop.active = kTarget;
  }
  // By default the action goes to the target with the area's origin at 0, 0; left and top shift
  // the origin that an action's coordinates count from.
  Status perform(const Action& action, platform::WindowId target = kTarget, std::int32_t left = 0,
                 std::int32_t top = 0) {
    return perform_desktop_action(hands, action, target, generation, left, top);
  }
};

// Turns success into a word of its own, so one table can hold passing and failing cases and a
// mismatch prints both texts.
std::string message_of(const Status& status) { return status ? "ok" : status.error(); }
std::string message_of(const InputStatus& status) { return status ? "ok" : status.error().message; }

// Whatever ends the chord, the keys that are already down have to come up again, last one first,
// or the user would be left with a held modifier. An interrupt or a stop after Control prevents
// Shift and S but not the release of Control. The refused S never went down, so it has no release
// either.
TEST(SendKeyChord, ReleasesWhatWentDownInReverseWhateverStopsIt) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> after_first_key;
    std::optional<InputKey> refused;
    const char* message;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases{
      {"all keys",
       nullptr,
       std::nullopt,
       "ok",
       {key(InputKey::Control, true), key(InputKey::Shift, true), key(InputKey::S, true), key(InputKey::S, false),
        key(InputKey::Shift, false), key(InputKey::Control, false)}},
      {"Esc after the first key",
       [](Desk& desk) { desk.flags.interrupt = AgentInterrupt::EscapePressed; },
       std::nullopt,
       kEscapePauseMessage,
       {key(InputKey::Control, true), key(InputKey::Control, false)}},
      {"a stop after the first key",
       [](Desk& desk) { *desk.counter = 10; },
       std::nullopt,
       kStoppedMessage,
       {key(InputKey::Control, true), key(InputKey::Control, false)}},
      {"the third key refused",
       nullptr,
       InputKey::S,
       kKeyboardBlockedMessage,
       {key(InputKey::Control, true), key(InputKey::Shift, true), key(InputKey::Shift, false),
        key(InputKey::Control, false)}},
  };
  for (const Case& c : cases) {
    Desk desk;
    bool first = true;
    desk.input.after_each = [&] {
      // The hook runs after every key that is sent, releases included; the flag limits the
      // disturbance to the moment after Control went down. Cases without a disturbance have an
      // empty function, which must not be called.
      if (first && c.after_first_key) c.after_first_key(desk);
      first = false;
    };
    desk.input.refused_key = c.refused;
    const auto keys = shortcut_keys("CTRL+SHIFT+S");
    ASSERT_TRUE(keys);
    EXPECT_EQ(message_of(send_key_chord(desk.input, *keys, desk.generation, desk.flags)), c.message) << c.name;
    EXPECT_EQ(desk.input.sent, c.sent) << c.name;
  }
}

// The carriage return and the line feed together make one line break, not two. It is sent with
// Shift held, and Shift is let go before the next character.
TEST(PerformDesktopAction, TypesCharactersAndANewlineAsShiftEnter) {
  Desk desk;
  ASSERT_TRUE(desk.perform(actions::Type{"a\r\nb"}));
  EXPECT_EQ(desk.input.sent,
            (std::vector<std::string>{character(U'a'), key(InputKey::Shift, true), key(InputKey::Return, true),
                                      key(InputKey::Return, false), key(InputKey::Shift, false), character(U'b')}));
  EXPECT_EQ(desk.input.restores, 1) << "lent key codes go back";
}

// The window manager's active window follows the keyboard focus late: either of them leaving the
// target stops the typing, and a batch meant for the target is never sent elsewhere.
TEST(PerformDesktopAction, StopsTypingWhenTheFocusLeavesTheTarget) {
  // In each case x is sent while the target still has the focus, and the focus moves right after
  // it. The next character, or the Shift of the line break, has to be held back, so x is all that
  // is recorded.
  struct Case {
    const char* name;
    const char* text;
    std::function<void(Desk&)> move_focus;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases{
      {"the active window changes", "xyz", [](Desk& desk) { desk.desktop.active = 6; }, {character(U'x')}},
      {"the keyboard focus moves before the active window follows",
       "xyz",
       [](Desk& desk) { desk.input.focus = 6; },
       {character(U'x')}},
      {"the focus moves before a line break", "x\ny", [](Desk& desk) { desk.input.focus = 6; }, {character(U'x')}},
  };
  for (const Case& c : cases) {
    Desk desk;
    // Window 6 is put on the desktop so that the focus goes to a window that exists there.
    desk.desktop.add(6, ScreenRect{0, 0, 400, 300});
    desk.input.after_each = [&] { c.move_focus(desk); };
    EXPECT_EQ(message_of(desk.perform(actions::Type{c.text})), kFocusChangedMessage) << c.name;
    EXPECT_EQ(desk.input.sent, c.sent) << c.name;
    // Lent key codes have to go back after an interrupted typing as well, and just once.
    EXPECT_EQ(desk.input.restores, 1) << c.name;
  }
}

// The input's own check before a character or a line break finds the keyboard not the agent's
// alone: another program's grab refuses the typing as a sensitive window does; a key the user
// holds pauses it as a move of the mouse does, unless an Escape was noticed first, which keeps
// its own pause. Nothing more is sent either way.
TEST(PerformDesktopAction, StopsTypingWhenTheKeyboardIsNotTheAgentsAlone) {
  struct Case {
    const char* name;
    const char* text;
    Delivery answer;
    AgentInterrupt noticed_meanwhile;
    const char* message;
    AgentInterrupt interrupt;
  };
  const std::vector<Case> cases{
      {"another program grabs the keyboard", "xyz", Delivery::KeyboardHeld, AgentInterrupt::None,
       kSensitiveWindowMessage, AgentInterrupt::None},
      {"another program grabs it before a line break", "x\ny", Delivery::KeyboardHeld, AgentInterrupt::None,
       kSensitiveWindowMessage, AgentInterrupt::None},
      {"the user holds a key", "xyz", Delivery::UserKeys, AgentInterrupt::None, kMousePauseMessage,
       AgentInterrupt::MouseMoved},
      {"the user holds a key before a line break", "x\ny", Delivery::UserKeys, AgentInterrupt::None, kMousePauseMessage,
       AgentInterrupt::MouseMoved},
      {"the user holds Escape, which the watch saw first", "xyz", Delivery::UserKeys, AgentInterrupt::EscapePressed,
       kEscapePauseMessage, AgentInterrupt::EscapePressed},
      {"the user holds Escape before the watch sees it", "xyz", Delivery::UserEscape, AgentInterrupt::None,
       kEscapePauseMessage, AgentInterrupt::EscapePressed},
  };
  for (const Case& c : cases) {
    Desk desk;
    int checks = 0;
    desk.input.check = [&] {
      // The first check lets x through; the second gives the case's answer, so the refusal comes
      // in the middle of the text.
      if (++checks == 1) return Delivery::Sent;
      // Plays the watch noticing Escape between two characters. It is set before the answer is
      // returned, so the typing finds the interrupt there when it handles the refusal.
      if (c.noticed_meanwhile != AgentInterrupt::None) desk.flags.interrupt = c.noticed_meanwhile;
      return c.answer;
    };
    EXPECT_EQ(message_of(desk.perform(actions::Type{c.text})), c.message) << c.name;
    EXPECT_EQ(desk.input.sent, std::vector<std::string>{character(U'x')}) << c.name;
    // A grab by another program leaves the interrupt unset, as it is not the user taking over. A
    // held key sets MouseMoved only where no interrupt was set before, and a held Escape sets its
    // own even if the watch has not seen it.
    EXPECT_EQ(desk.flags.interrupt, c.interrupt) << c.name;
    EXPECT_EQ(desk.input.restores, 1) << c.name;
  }
}

// A shortcut or a single key is checked by the input as a character is: all its keys go in, or,
// when the keyboard is not the agent's alone or the focus left the target, none.
TEST(PerformDesktopAction, ShortcutsAndKeysGoInOnlyWhenTheKeyboardIsTheAgentsAlone) {
  // Each way the input can answer, with the message and the interrupt that have to follow; every
  // one is tried with a shortcut and with a single key.
  struct Case {
    Delivery answer;
    const char* message;
    AgentInterrupt interrupt;
  };
  const std::vector<Case> cases{
      {Delivery::Sent, "ok", AgentInterrupt::None},
      {Delivery::KeyboardHeld, kSensitiveWindowMessage, AgentInterrupt::None},
      {Delivery::UserKeys, kMousePauseMessage, AgentInterrupt::MouseMoved},
      {Delivery::UserEscape, kEscapePauseMessage, AgentInterrupt::EscapePressed},
      {Delivery::FocusElsewhere, kFocusChangedMessage, AgentInterrupt::None},
  };
  struct Step {
    Action action;
    std::vector<std::string> keys;
  };
  const std::vector<Step> steps{
      {actions::Hotkey{"CTRL+A"},
       {key(InputKey::Control, true), key(InputKey::A, true), key(InputKey::A, false), key(InputKey::Control, false)}},
      {actions::Key{"Enter"}, {key(InputKey::Return, true), key(InputKey::Return, false)}},
  };
  for (const Step& step : steps) {
    for (const Case& c : cases) {
      SCOPED_TRACE(action_json(step.action) + " " + c.message);
      Desk desk;
      // This case moves the focus itself to window 6 and leaves the answer to the input, while the
      // others have their answer given by the check.
      if (c.answer == Delivery::FocusElsewhere) {
        desk.input.focus = 6;
      } else {
        desk.input.check = [&] { return c.answer; };
      }
      EXPECT_EQ(message_of(desk.perform(step.action)), c.message);
      // All or nothing: a refused shortcut must not leave even its Control behind.
      EXPECT_EQ(desk.input.sent, c.answer == Delivery::Sent ? step.keys : std::vector<std::string>{});
      EXPECT_EQ(desk.flags.interrupt, c.interrupt);
    }
  }
}

TEST(PerformDesktopAction, AClickGoesToTheAreaOriginPlusItsOffset) {
  Desk desk;
  // A monitor to the left of the primary one has negative coordinates: the offset 10, 20 from the
  // origin -1920, 0 gives -1910, 20.
  desk.desktop.windows[kTarget].frame = ScreenRect{-1920, 0, 1920, 1080};
  // The pointer already reads as being on the point, and the move and the nudge are expected all
  // the same.
  desk.input.pointer = platform::ScreenPoint{-1910, 20};
  ASSERT_TRUE(desk.perform(actions::Click{10, 20}, kTarget, -1920, 0));
  EXPECT_EQ(desk.input.sent, (std::vector<std::string>{"warp -1910 20", "nudge", "button 1 down", "button 1 up"}));
  // What is recorded is the point on the whole desktop, not the offset within the area, since
  // later readings of the pointer are compared with it.
  EXPECT_EQ(desk.flags.last_cursor_x, -1910);
  EXPECT_EQ(desk.flags.last_cursor_y, 20);
  EXPECT_EQ(desk.flags.input_seq, 2u) << "the point before the move, and where the pointer ended up";
  EXPECT_FALSE(desk.flags.input_busy);
}

// The window covers 100 to 900 across and 100 to 700 down, so its middle is 500, 400. With the
// area's origin at 300, 200 only the part from there on counts, and the middle becomes (300 + 900)
// / 2 = 600 and (200 + 700) / 2 = 450. A pointer strictly inside the window is left alone; one on
// the border, such as x 100, is moved first.
TEST(PerformDesktopAction, ScrollsWhereThePointerIsOrAtTheVisibleMiddleOfTheTarget) {
  struct Case {
    const char* name;
    platform::ScreenPoint pointer;
    std::int32_t area_left, area_top;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases{
      {"inside", {500, 500}, 0, 0, {"wheel -3"}},
      {"outside", {50, 50}, 0, 0, {"warp 500 400", "wheel -3"}},
      {"outside, area origin inside the window", {50, 50}, 300, 200, {"warp 600 450", "wheel -3"}},
      {"on the edge is outside", {100, 300}, 0, 0, {"warp 500 400", "wheel -3"}},
  };
  for (const Case& c : cases) {
    Desk desk;
    desk.desktop.windows[kTarget].frame = ScreenRect{100, 100, 800, 600};
    desk.input.pointer = c.pointer;
    ASSERT_TRUE(desk.perform(actions::Scroll{-3}, kTarget, c.area_left, c.area_top)) << c.name;
    EXPECT_EQ(desk.input.sent, c.sent) << c.name;
  }
}

// Each case breaks one rule and expects that rule's message. Where two rules could apply, the
// expected message also fixes which comes first: a target that is gone gives the main screen
// message, but with a prompt for a secret on the screen the sensitive window message wins.
TEST(PerformDesktopAction, RefusesBeforeSendingAnything) {
  struct Case {
    const char* name;
    Action action;
    std::function<void(Desk&)> arrange;
    platform::WindowId target;
    const char* message;
  };
  const std::vector<Case> cases{
      {"no target for a click", actions::Click{1, 1}, nullptr, 0, kMainScreenMessage},
      {"a target that is gone", actions::Key{"Enter"}, nullptr, 42, kMainScreenMessage},
      {"a terminal target", actions::Key{"Enter"},
       [](Desk& desk) { desk.desktop.windows[kTarget].class_name = "XTerm"; }, kTarget, kSensitiveWindowMessage},
      {"a click over a credential window", actions::Click{50, 50},
       [](Desk& desk) {
         // This window covers the clicked point 50, 50 while the harmless target stays active, so
         // the window under the click has to be examined as well as the target.
         desk.desktop.add(6, ScreenRect{0, 0, 200, 200}).title = "Credential Manager";
       },
       kTarget, kSensitiveWindowMessage},
      {"a prompt for a secret over the target, too small to be a target itself", actions::Type{"x"},
       [](Desk& desk) {
         // The prompt lies within the target's frame and is not the active window, so it has to be
         // found by looking over the windows on the screen.
         platform::WindowFacts& prompt = desk.desktop.add(6, ScreenRect{400, 300, 218, 134}, 0);
         prompt.class_name = "SshAskpass";
         prompt.instance_name = "x11-ssh-askpass";
       },
       kTarget, kSensitiveWindowMessage},
      // A prompt too small to be a target, the only window left on the screen besides a harmless one.
      {"a prompt for a secret alone on the screen", actions::Type{"x"},
       [](Desk& desk) {
         // Only the class name gives this prompt away, and the action has no target at all.
         desk.desktop.add(6, ScreenRect{400, 300, 218, 134}, 0).class_name = "Gcr-prompter";
       },
       0, kSensitiveWindowMessage},
      {"a prompt for a secret that was the target and is gone", actions::Key{"Enter"},
       [](Desk& desk) {
         // Here only the instance name gives it away, and the text after pinentry must not hinder
         // the match. Window 42 was never added, so it counts as gone.
         desk.desktop.add(6, ScreenRect{400, 300, 218, 134}, 0).instance_name = "pinentry-gnome3";
       },
       42, kSensitiveWindowMessage},
      {"a window that will not come to the front", actions::Hotkey{"CTRL+A"},
       [](Desk& desk) {
         // No window is active, and with grant_after empty the desktop does not bring the target
         // forward when asked, so the shortcut has nowhere to go.
         desk.desktop.active = 0;
         desk.desktop.grant_after.reset();
       },
       kTarget, kNotInFrontMessage},
      {"stopped", actions::Key{"Enter"}, [](Desk& desk) { *desk.counter = 10; }, kTarget, kStoppedMessage},
      {"the mouse moved", actions::Wait{100}, [](Desk& desk) { desk.flags.interrupt = AgentInterrupt::MouseMoved; }, 0,
       kMousePauseMessage},
      {"savetext", actions::Savetext{"a.txt", "x"}, nullptr, kTarget, kNotDesktopInputMessage},
      {"project", actions::Project{"site", {}}, nullptr, kTarget, kNotDesktopInputMessage},
      {"a shortcut not listed", actions::Hotkey{"CTRL+Q"}, nullptr, kTarget, kUnsupportedShortcutMessage},
      {"a key not listed", actions::Key{"F1"}, nullptr, kTarget, kUnsupportedKeyMessage},
      {"a wait of 99 ms", actions::Wait{99}, nullptr, 0, kInvalidWaitMessage},
      {"a wait of 3001 ms", actions::Wait{3001}, nullptr, 0, kInvalidWaitMessage},
      {"an application not listed", actions::Openapp{"word"}, nullptr, 0, kUnsupportedApplicationMessage},
      {"an application not installed", actions::Openapp{"notepad"}, nullptr, 0, kApplicationUnavailableMessage},
      {"chrome without a chosen browser", actions::Openapp{"chrome"}, nullptr, 0, kNoBrowserChosenMessage},
  };
  for (const Case& c : cases) {
    Desk desk;
    // Cases that need no preparation pass a null pointer, which makes an empty function.
    if (c.arrange) c.arrange(desk);
    EXPECT_EQ(message_of(desk.perform(c.action, c.target)), c.message) << c.name;
    // An action can leave by three ways, as input, as a program launch or as a browser start, and
    // a refusal has to come before each of them.
    EXPECT_TRUE(desk.input.sent.empty()) << c.name;
    EXPECT_TRUE(desk.programs.launched.empty()) << c.name;
    EXPECT_TRUE(desk.browser_starts.empty()) << c.name;
    // A busy mark left behind would make the watch ignore the user's own moves from then on.
    EXPECT_FALSE(desk.flags.input_busy) << c.name;
  }
}

// Both limits, 100 and 3000, are allowed, and a value outside them has no slices. A part of a
// slice counts as a whole one: 120 / 50 is 2.4 and gives 3.
TEST(PerformDesktopAction, WaitsInFiftyMillisecondSlices) {
  struct Case {
    std::uint64_t milliseconds;
    std::optional<std::uint64_t> slices;
  };
  for (const Case& c : std::vector<Case>{{99, std::nullopt}, {100, 2}, {120, 3}, {3000, 60}, {3001, std::nullopt}}) {
    EXPECT_EQ(wait_slices(c.milliseconds), c.slices) << c.milliseconds;
  }
  Desk desk;
  // A wait sends no input, so it succeeds with no target window.
  EXPECT_TRUE(desk.perform(actions::Wait{100}, 0));
}

TEST(PerformDesktopAction, OpensTheDesktopsProgramOrTheChosenBrowser) {
  Desk desk;
  desk.programs.installed = "org.example.Editor.desktop";
  ASSERT_TRUE(desk.perform(actions::Openapp{"notepad"}, 0));
  EXPECT_EQ(desk.programs.launched, std::vector<std::string>{"org.example.Editor.desktop"});
  // The entry is still found but its launch now fails, which has a message of its own, apart from
  // the one for a program that is not installed.
  desk.programs.starts = false;
  EXPECT_EQ(message_of(desk.perform(actions::Openapp{"explorer"}, 0)), kApplicationNotStartedMessage);

  // Once a browser is chosen, the launcher's own error reaches the caller unchanged.
  desk.choice.set_own("chrome");
  EXPECT_EQ(message_of(desk.perform(actions::Openapp{"chrome"}, 0)), "Chrome is not installed");
  EXPECT_EQ(desk.browser_starts, std::vector<std::string>{"chrome"}) << "the chosen browser was asked for";
}

TEST(PerformDesktopAction, OpensAnAddressByTypingItIntoTheBrowserInFrontOnlyWithoutAChoice) {
  Desk desk;
  // The target counts as a browser because of the program its process runs; its title, Page, says
  // nothing about that.
  desk.desktop.executables[kBrowserProcess] = "/usr/lib/chromium/chromium";
  ASSERT_TRUE(desk.perform(actions::Openurl{"https://a.io"}));
  std::vector<std::string> typed{key(InputKey::Control, true), key(InputKey::L, true), key(InputKey::L, false),
                                 key(InputKey::Control, false)};
  for (char c : std::string("https://a.io")) typed.push_back(character(static_cast<char32_t>(c)));
  // The address ends with a plain Return that opens it, unlike a line break in typed text, which
  // holds Shift.
  typed.insert(typed.end(), {key(InputKey::Return, true), key(InputKey::Return, false)});
  EXPECT_EQ(desk.input.sent, typed);
  EXPECT_TRUE(desk.browser_starts.empty());

  Desk chosen;
  chosen.desktop.executables[kBrowserProcess] = "/usr/lib/chromium/chromium";
  chosen.choice.set_own("chrome");
  EXPECT_EQ(message_of(chosen.perform(actions::Openurl{"https://a.io"})), "Chrome is not installed");
  EXPECT_TRUE(chosen.input.sent.empty()) << "a chosen browser opens the address even with a browser in front";

  // No executable is recorded for the target's process here, so typing into the window is ruled
  // out.
  Desk no_browser;  // the target is no browser: the default browser opens it
  ASSERT_TRUE(no_browser.perform(actions::Openurl{"https://a.io"}));
  EXPECT_EQ(no_browser.browser_starts, std::vector<std::string>{"default https://a.io"});
  EXPECT_FALSE(no_browser.perform(actions::Openurl{"http://a.io"})) << "the link rule comes first";
  // The count is still 1 from the call before, so the refused http address did not reach the
  // default browser.
  EXPECT_EQ(no_browser.browser_starts.size(), 1u);
}

TEST(PerformDesktopAction, InputIsMarkedBusyWhileItFlows) {
  Desk desk;
  std::vector<bool> busy;
  // Samples the mark right after each key. Enter gives two samples, one for the press and one for
  // the release, and both fall inside the busy time.
  desk.input.after_each = [&] { busy.push_back(desk.flags.input_busy); };
  ASSERT_TRUE(desk.perform(actions::Key{"Enter"}));
  EXPECT_EQ(busy, (std::vector<bool>{true, true}));
  EXPECT_FALSE(desk.flags.input_busy);
}

// Both calls use the plan from the same capture, so the colour the grabber returns is the only
// difference between the one that goes through and the one that is refused.
TEST(CheckAndPerform, ComparesTheScreenWithThePlanFirst) {
  Desk desk;
  desk.grabber.red = 200;
  auto planned = capture_screen(desk.grabber, 0, 0, 0, 1280, 800);
  ASSERT_TRUE(planned);
  EXPECT_TRUE(check_and_perform(desk.hands, desk.generation, PlannedScreen::of(*planned), actions::Key{"Tab"}));
  EXPECT_EQ(desk.input.sent, (std::vector<std::string>{key(InputKey::Tab, true), key(InputKey::Tab, false)}));
  // Emptied so that the last check speaks for the second call alone.
  desk.input.sent.clear();
  desk.grabber.red = 0;  // the screen is another colour now
  const InputStatus changed =
      check_and_perform(desk.hands, desk.generation, PlannedScreen::of(*planned), actions::Key{"Tab"});
  EXPECT_EQ(message_of(changed), kScreenChangedMessage);
  ASSERT_FALSE(changed);
  // The kind lets a caller tell a changed screen from other refusals without comparing message
  // texts.
  EXPECT_EQ(changed.error().kind, InputRefusal::ScreenChanged);
  EXPECT_TRUE(desk.input.sent.empty());
}

}  // namespace
}  // namespace dorv
