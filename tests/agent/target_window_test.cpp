/*
 * Checks the rules that pick the window an agent may work on and those that refuse a window where
 * a secret may be shown or typed. The first tests edit a fake desktop directly: add() puts a
 * window on top of the stack and returns its facts, while executables, arguments and password
 * focus are tied to the process id given to add(). The X11 tests at the end repeat some of the
 * rules with real windows and a real window manager, where a change may have to be waited for.
 * Window id 0 stands for no window.
 */
#include "agent/target_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/fake_desktop_windows.h"
#include "support/fixture_window.h"
#include "support/repeated_text.h"
#include "support/temp_folder.h"
#include "support/x11_test_display.h"

namespace dorv {
namespace {

using platform::ScreenRect;
using platform::WindowFacts;

// Frames are judged by the part that lies inside this rectangle, x 0 to 1919 and y 0 to 1079, not
// by their full size. The X11 tests pass it too, so they expect a display of this size.
constexpr CaptureArea kMonitor{0, 0, 1920, 1080};
// Plays the program's own process id over the fake desktop. The X11 tests pass getpid() or 0
// instead, because their windows belong to real processes.
constexpr std::int64_t kOwnProcess = 777;

// Each case starts from the same acceptable window and changes at most one fact, so a wrong answer
// points to a single rule.
TEST(IsCandidateWindow, RejectsWhatIsNoTargetAndAcceptsTheRest) {
  struct Case {
    const char* name;
    std::function<void(WindowFacts&)> change;
    bool candidate;
  };
  const std::vector<Case> cases{
      {"a maximised window on the monitor", [](WindowFacts&) {}, true},
      {"minimised", [](WindowFacts& w) { w.minimised = true; }, false},
      {"not mapped", [](WindowFacts& w) { w.viewable = false; }, false},
      {"the program's own process", [](WindowFacts& w) { w.process_id = kOwnProcess; }, false},
      {"a utility palette", [](WindowFacts& w) { w.types = {"_NET_WM_WINDOW_TYPE_UTILITY"}; }, false},
      {"a pop-up menu", [](WindowFacts& w) { w.types = {"_NET_WM_WINDOW_TYPE_POPUP_MENU"}; }, false},
      {"on another workspace", [](WindowFacts& w) { w.on_other_workspace = true; }, false},
      {"the desktop", [](WindowFacts& w) { w.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}; }, false},
      {"a panel (dock)", [](WindowFacts& w) { w.types = {"_NET_WM_WINDOW_TYPE_DOCK"}; }, false},
      {"a notification", [](WindowFacts& w) { w.types = {"_NET_WM_WINDOW_TYPE_NOTIFICATION"}; }, false},
      {"the cursor note", [](WindowFacts& w) { w.class_name = "DorvCursorNote"; }, false},
      {"a dialog", [](WindowFacts& w) { w.types = {"_NET_WM_WINDOW_TYPE_DIALOG"}; }, true},
      {"no readable frame", [](WindowFacts& w) { w.frame.reset(); }, false},
      {"240 pixels wide on the monitor",
       [](WindowFacts& w) {
         // 1920 - 1680 leaves 240 visible columns, the fewest that pass. All 600 rows are visible,
         // so the width alone decides.
         w.frame = ScreenRect{1680, 0, 800, 600};
       },
       true},
      {"239 pixels wide on the monitor",
       [](WindowFacts& w) {
         // 1920 - 1681 leaves 239 columns, one too few, although the window itself is 800 wide.
         w.frame = ScreenRect{1681, 0, 800, 600};
       },
       false},
      {"180 pixels high on the monitor",
       [](WindowFacts& w) {
         // 420 rows lie above the monitor, which leaves 600 - 420 = 180 visible, the fewest that
         // pass.
         w.frame = ScreenRect{0, -420, 800, 600};
       },
       true},
      {"179 pixels high on the monitor",
       [](WindowFacts& w) {
         // 600 - 421 leaves 179 visible rows, one too few.
         w.frame = ScreenRect{0, -421, 800, 600};
       },
       false},
  };
  for (const Case& c : cases) {
    test::FakeDesktopWindows desktop;
    // add() returns the stored record by reference, so the change shows in what the fake answers
    // afterwards. A fresh desktop for each case keeps one change from reaching the next.
    c.change(desktop.add(5, ScreenRect{0, 0, 1920, 1080}));
    // The list of own window ids is empty here, so the case with the program's own process can be
    // refused by process id only.
    EXPECT_EQ(is_candidate_window(desktop, OwnWindows{kOwnProcess, {}}, kMonitor, 5), c.candidate) << c.name;
  }
}

TEST(IsCandidateWindow, OwnWindowsAreKnownByIdToo) {
  test::FakeDesktopWindows desktop;
  desktop.add(5, ScreenRect{0, 0, 1920, 1080}, 0);  // a window that does not say its process
  // An unknown process is no reason to refuse, so the refusal in the next check can come from the
  // id list only.
  EXPECT_TRUE(is_candidate_window(desktop, OwnWindows{kOwnProcess, {}}, kMonitor, 5));
  EXPECT_FALSE(is_candidate_window(desktop, OwnWindows{kOwnProcess, {5}}, kMonitor, 5));
  EXPECT_FALSE(is_candidate_window(desktop, OwnWindows{kOwnProcess, {}}, kMonitor, 0));
  EXPECT_FALSE(is_candidate_window(desktop, OwnWindows{kOwnProcess, {}}, kMonitor, 6)) << "no such window";
}

TEST(SelectTargetWindow, PrefersTheActiveWindowThenTheTopmostCandidate) {
  test::FakeDesktopWindows desktop;
  desktop.add(1, ScreenRect{0, 0, 800, 600});
  // Windows 2 and 3 lie above window 1 but neither can be a target, so the search has to go past
  // them.
  desktop.add(2, ScreenRect{0, 0, 800, 600}).minimised = true;
  desktop.add(3, ScreenRect{0, 0, 800, 600}).types = {"_NET_WM_WINDOW_TYPE_DOCK"};
  const OwnWindows own{kOwnProcess, {}};
  desktop.active = 1;
  EXPECT_EQ(select_target_window(desktop, own, kMonitor), 1u);
  // The new window lands on top; from the top down the order is now 4, 3, 2, 1.
  desktop.add(4, ScreenRect{0, 0, 800, 600});
  desktop.active = 3;  // not a candidate: the topmost candidate instead
  EXPECT_EQ(select_target_window(desktop, own, kMonitor), 4u);
  desktop.active = 0;
  // With no active window to prefer and 4 ruled out as well, the search passes 4, 3 and 2 and ends
  // at 1.
  desktop.windows[4].minimised = true;
  EXPECT_EQ(select_target_window(desktop, own, kMonitor), 1u);
}

TEST(SelectTargetWindow, LooksAtNoMoreThan4000Windows) {
  test::FakeDesktopWindows desktop;
  // Added bottom first: window 1 ends up 5,000th from the top, window 1001 is the 4,000th.
  for (platform::WindowId id = 1; id <= 5000; ++id) desktop.add(id, ScreenRect{0, 0, 100, 100});
  // At 100 x 100 the windows are all below the 240 x 180 minimum, so only a frame enlarged below
  // can become a target.
  const OwnWindows own{kOwnProcess, {}};
  // A window's place from the top is 5001 - id, so id 1000 is one place past the limit. The answer
  // stays 0 although the window is now large enough.
  desktop.windows[1000].frame = ScreenRect{0, 0, 800, 600};  // the 4,001st
  EXPECT_EQ(select_target_window(desktop, own, kMonitor), 0u);
  // 5001 - 1001 = 4000, the last place looked at. Window 1000 stays large right beneath it, so the
  // two results differ only by the limit.
  desktop.windows[1001].frame = ScreenRect{0, 0, 800, 600};  // the 4,000th
  EXPECT_EQ(select_target_window(desktop, own, kMonitor), 1001u);
}

TEST(IsBrowserWindow, GoesByTheExecutableBehindTheWindow) {
  struct Case {
    std::optional<std::string> executable;
    bool browser;
  };
  const std::vector<Case> cases{
      {"/opt/google/chrome/chrome", true},
      {"/OPT/Google/Chrome/CHROME", true},  // lower-cased first
      {"/opt/\xFF\xFE/FIREFOX", true},      // a path that is not UTF-8 is still read
      {"/usr/lib/chromium/chromium", true},
      {"/opt/microsoft/msedge/msedge", true},
      {"/usr/lib/firefox-esr/firefox-esr", true},
      {"/opt/brave.com/brave/brave", true},
      {"/opt/vivaldi/vivaldi-bin", true},
      {"/home/user/bin/mychrome", false},  // the slash belongs to the ending
      {"/usr/bin/gedit", false},
      {std::nullopt, false},  // the process cannot be read
  };
  for (const Case& c : cases) {
    test::FakeDesktopWindows desktop;
    // 31 is the process id. It links the window to its entry in executables.
    desktop.add(5, ScreenRect{0, 0, 800, 600}, 31);
    // For std::nullopt no entry is made, which is how the fake stands for a process that cannot be
    // read.
    if (c.executable) desktop.executables[31] = *c.executable;
    EXPECT_EQ(is_browser_window(desktop, 5), c.browser) << c.executable.value_or("(unreadable)");
  }
  test::FakeDesktopWindows desktop;
  desktop.add(5, ScreenRect{0, 0, 800, 600}, 0);
  // This path would count as a browser, so the false answer shows that process id 0 means unknown
  // even when an entry exists under it.
  desktop.executables[0] = "/usr/bin/chromium";
  EXPECT_FALSE(is_browser_window(desktop, 5)) << "a window without a process id";
}

using test::repeated;

// A title or a class name can be enough by itself: "Credential Manager" is refused without any
// class, and XTerm is refused though its title is only a path.
TEST(IsSensitiveWindow, TerminalsSecurityAndCredentialWindows) {
  struct Case {
    std::string title, class_name;
    bool sensitive;
  };
  // The length cases turn on "password" having 8 letters. After 1016 characters it ends at the
  // 1024th and is read whole; after 1017 its last letter is the 1025th, and the cut word no longer
  // matches. The Arabic letter takes two bytes in UTF-8, so 1016 of them fill 2032 bytes and a
  // limit counted in bytes would miss the word. "Run" is matched in either case of letters, but
  // not as the beginning of "Running".
  const std::vector<Case> cases{
      {"Windows PowerShell", "", true},
      {"Credential Manager", "", true},
      {"Forgot your PASSWORD? - Mail", "", true},
      {"تغییر رمز عبور", "", true},
      {"Run", "", true},
      {"RUN", "", true},
      {"Running tasks", "", false},
      {"~/projects/site", "XTerm", true},  // a terminal whose title names only a path
      {"user@host: ~", "Gnome-terminal", true},
      {"Passwords.kdbx", "KeePassXC", true},
      {"Untitled - Text Editor", "Gedit", false},
      {"", "", false},
      // What the rules read of a name: ill-formed bytes do not hide a word, a class in capitals is
      // lowered, and a title is read up to its 1,024th character (not byte).
      {"\xFF\xFEPASSWORD reset", "", true},
      {"\xC3(\x80 Windows Terminal", "", true},
      {"notes", "XTERM", true},
      {repeated("\u0631", 1016) + "password", "", true},
      {repeated("\u0631", 1017) + "password", "", false},
      {repeated("x", 1016) + "Password", "", true},
      {repeated("x", 1017) + "Password", "", false},
  };
  for (const Case& c : cases) {
    test::FakeDesktopWindows desktop;
    WindowFacts& facts = desktop.add(5, ScreenRect{0, 0, 800, 600});
    facts.title = c.title;
    facts.class_name = c.class_name;
    EXPECT_EQ(is_sensitive_window(desktop, 5), c.sensitive) << c.title << " / " << c.class_name;
  }
  test::FakeDesktopWindows desktop;
  EXPECT_FALSE(is_sensitive_window(desktop, 0));
}

TEST(IsSensitiveWindow, PromptsForASecretAndAFocusedPasswordText) {
  using Arguments = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string class_name, instance, executable;
    // In the table {} makes an empty optional, the same as std::nullopt: arguments that cannot be
    // read, not an empty list.
    Arguments arguments;
    bool password_focus;
    bool sensitive;
  };
  // Most prompts are known by class, instance or executable. zenity and yad also show harmless
  // dialogs, so there the arguments decide, and zenity with unreadable arguments is refused. An
  // option counts wherever it stands in the list, which is why a question whose text is
  // "--password" is refused too. For yad, a field ending in ":H" is a hidden one, whether it
  // follows "--field=" or comes as the next argument.
  const std::vector<Case> cases{
      {"the keyring's prompt", "Gcr-prompter", "gcr-prompter", "/usr/libexec/gcr-prompter", {}, false, true},
      {"pinentry in GTK", "Pinentry-gtk-2", "pinentry-gtk-2", "", {}, false, true},
      {"pinentry in Qt", "pinentry-qt", "pinentry-qt", "", {}, false, true},
      {"pinentry in FLTK, known by its program", "FLTK", "FLTK", "/usr/bin/pinentry-fltk", {}, false, true},
      {"another FLTK program", "FLTK", "FLTK", "/usr/bin/flpaint", {}, false, false},
      {"ssh's X11 askpass", "SshAskpass", "x11-ssh-askpass", "", {}, false, true},
      {"ssh's GNOME askpass", "Gnome-ssh-askpass", "gnome-ssh-askpass", "", {}, false, true},
      {"ssh's LXQt askpass", "lxqt-openssh-askpass", "lxqt-openssh-askpass", "", {}, false, true},
      {"polkit's GNOME agent",
       "Polkit-gnome-authentication-agent-1",
       "polkit-gnome-authentication-agent-1",
       "",
       {},
       false,
       true},
      {"polkit's LXDE agent", "Lxpolkit", "lxpolkit", "", {}, false, true},
      {"zenity asking for a password", "Zenity", "zenity", "/usr/bin/zenity",
       Arguments{{"zenity", "--password", "--title", "Unlock keyring"}}, false, true},
      {"zenity's hidden entry", "Zenity", "zenity", "", Arguments{{"zenity", "--entry", "--hide-text"}}, false, true},
      {"zenity's form with a password", "Zenity", "zenity", "", Arguments{{"zenity", "--forms", "--add-password=PIN"}},
       false, true},
      {"a question whose text reads --password, taken as asking", "Zenity", "zenity", "",
       Arguments{{"zenity", "--question", "--text", "--password"}}, false, true},
      {"zenity's plain entry", "Zenity", "zenity", "", Arguments{{"zenity", "--entry", "--title", "Name"}}, false,
       false},
      {"zenity whose arguments cannot be read", "Zenity", "zenity", "", std::nullopt, false, true},
      {"yad's hidden entry", "Yad", "yad", "", Arguments{{"yad", "--entry", "--hide-text"}}, false, true},
      {"yad's form with a hidden field", "Yad", "yad", "", Arguments{{"yad", "--form", "--field=PIN:H"}}, false, true},
      {"yad's form, the field apart", "Yad", "yad", "", Arguments{{"yad", "--form", "--field", "PIN:H"}}, false, true},
      {"yad's form with a plain field", "Yad", "yad", "", Arguments{{"yad", "--form", "--field=Name:TXT"}}, false,
       false},
      {"a program named after a prompt's title", "Unlock", "unlock", "/usr/bin/unlock", {}, false, false},
      {"a browser whose focus is in a password text",
       "Firefox",
       "Navigator",
       "/usr/lib/firefox/firefox",
       {},
       true,
       true},
      {"a browser whose focus is elsewhere", "Firefox", "Navigator", "/usr/lib/firefox/firefox", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeDesktopWindows desktop;
    WindowFacts& facts = desktop.add(5, ScreenRect{0, 0, 800, 600}, 31);
    // The same title goes to every case, including those expected to pass, so this wording alone
    // must not cause a refusal.
    facts.title = "Unlock keyring";
    facts.class_name = c.class_name;
    facts.instance_name = c.instance;
    if (!c.executable.empty()) desktop.executables[31] = c.executable;
    if (c.arguments) desktop.arguments[31] = *c.arguments;
    // password_focus holds process ids, not window ids: 31 owns the window under test, 32 the
    // other one.
    if (c.password_focus) desktop.password_focus = {31};
    // Another program's focus in a password text says nothing of this window.
    desktop.add(6, ScreenRect{0, 0, 100, 100}, 32);
    if (!c.password_focus) desktop.password_focus = {32};
    EXPECT_EQ(is_sensitive_window(desktop, 5), c.sensitive);
  }
  // A window that does not say its process: any program's focus in a password text counts.
  test::FakeDesktopWindows desktop;
  desktop.add(5, ScreenRect{0, 0, 800, 600}, 0).title = "Sign in";
  // Nothing has password focus yet, so an unknown process alone does not make the window
  // sensitive.
  EXPECT_FALSE(is_sensitive_window(desktop, 5));
  desktop.password_focus = {32};
  // Process 32 cannot be matched to a window without a process id. As it might be this very
  // window, the answer leans towards refusing.
  EXPECT_TRUE(is_sensitive_window(desktop, 5));
}

// A prompt smaller than any target, over the target or beside it, above it or below: the target
// (window 5, 800 x 600 at 100,100) is refused only with a prompt on top of it.
TEST(SecretPromptAbove, AnyPromptStackedOverTheTargetWhateverItsSize) {
  struct Case {
    const char* what;
    // Takes the desktop as well as the prompt's facts, because executables, arguments, focus and
    // stacking are kept outside the window's record.
    std::function<void(test::FakeDesktopWindows&, WindowFacts&)> change;
    bool refused;
  };
  // A prompt without a readable frame is expected to refuse the target: when its place is unknown,
  // it counts as lying over it. A prompt that is minimised, unmapped or on another workspace
  // covers nothing and is ignored.
  const std::vector<Case> cases{
      {"pinentry in GTK, 348 x 153 over the middle", [](auto&, WindowFacts&) {}, true},
      {"known by its executable alone",
       [](test::FakeDesktopWindows& desktop, WindowFacts& w) {
         // Replaces the pinentry names set in the loop, so that the executable is the only thing
         // left to recognise.
         w.class_name = w.instance_name = "FLTK";
         desktop.executables[41] = "/usr/bin/pinentry-fltk";
       },
       true},
      {"zenity started for a password",
       [](test::FakeDesktopWindows& desktop, WindowFacts& w) {
         w.class_name = w.instance_name = "zenity";
         desktop.arguments[41] = {"zenity", "--password"};
       },
       true},
      {"zenity's plain question",
       [](test::FakeDesktopWindows& desktop, WindowFacts& w) {
         w.class_name = w.instance_name = "zenity";
         desktop.arguments[41] = {"zenity", "--question"};
       },
       false},
      {"an ordinary small window whose focus is in a password text",
       [](test::FakeDesktopWindows& desktop, WindowFacts& w) {
         w.class_name = w.instance_name = "Sign-in";
         // 41 is the prompt's process; the target belongs to 40, so the target's own check stays
         // false.
         desktop.password_focus = {41};
       },
       true},
      {"an ordinary small window", [](auto&, WindowFacts& w) { w.class_name = w.instance_name = "Clock"; }, false},
      {"one pixel over the target's corner",
       [](auto&, WindowFacts& w) {
         // The target covers x 100 to 899 and y 100 to 699, so this frame shares exactly one pixel
         // with it, the one at 899,699.
         w.frame = ScreenRect{899, 699, 10, 10};
       },
       true},
      {"touching the target's edge, not over it",
       [](auto&, WindowFacts& w) {
         // Column 900 is the first one right of the target (100 + 800), so the two frames share an
         // edge but no pixel.
         w.frame = ScreenRect{900, 100, 10, 10};
       },
       false},
      {"no readable frame", [](auto&, WindowFacts& w) { w.frame.reset(); }, true},
      {"not mapped", [](auto&, WindowFacts& w) { w.viewable = false; }, false},
      {"minimised", [](auto&, WindowFacts& w) { w.minimised = true; }, false},
      {"on another workspace", [](auto&, WindowFacts& w) { w.on_other_workspace = true; }, false},
      {"the program's own", [](auto&, WindowFacts& w) { w.process_id = kOwnProcess; }, false},
      {"below the target",
       [](test::FakeDesktopWindows& desktop, WindowFacts&) { std::ranges::reverse(desktop.stacking); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeDesktopWindows desktop;
    desktop.add(5, ScreenRect{100, 100, 800, 600}, 40).class_name = "Mousepad";
    // Added after window 5 and therefore above it. At 153 rows it is under the 180 a target needs,
    // so a check limited to possible targets would never see it.
    WindowFacts& prompt = desktop.add(6, ScreenRect{300, 300, 348, 153}, 41);
    prompt.class_name = "Pinentry-gtk-2";
    prompt.instance_name = "pinentry-gtk-2";
    // Runs after the pinentry names are set, so that a case can overwrite them.
    c.change(desktop, prompt);
    EXPECT_EQ(secret_prompt_above(desktop, OwnWindows{kOwnProcess, {}}, 5), c.refused);
    // Holds in every case, which shows that a refusal comes from the window above and not from the
    // target's own title, class or focus.
    EXPECT_FALSE(is_sensitive_window(desktop, 5)) << "the target itself is harmless";
  }
}

TEST(BringWindowToFront, AsksOnceAndChecksFifteenTimes) {
  test::FakeDesktopWindows desktop;
  desktop.add(5, ScreenRect{0, 0, 800, 600});
  desktop.active = 5;
  EXPECT_TRUE(bring_window_to_front(desktop, 5));
  EXPECT_EQ(desktop.activation_requests, 0) << "already in front";

  // With nothing active the window has to be asked for. The fake grants the request here, so one
  // is enough.
  desktop.active = 0;
  EXPECT_TRUE(bring_window_to_front(desktop, 5));
  EXPECT_EQ(desktop.activation_requests, 1);

  desktop.active = 0;
  // The counters go back to zero so that the numbers below belong to the next call alone.
  desktop.activation_requests = 0;
  desktop.active_reads = 0;
  // Without a value the fake never grants the request, which makes the call use up all its checks.
  desktop.grant_after.reset();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(bring_window_to_front(desktop, 5));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(desktop.activation_requests, 1);
  // One look before asking, to see whether the window is in front already, then fifteen checks
  // after the request.
  EXPECT_EQ(desktop.active_reads, 1 + 15);
  // 300 ms over 15 checks is at least 20 ms for each on average. Only a lower bound is tested,
  // since a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST(WindowClassName, IsTheClassPartCutAt256Characters) {
  test::FakeDesktopWindows desktop;
  // 300 characters, 44 more than are kept.
  desktop.add(5, ScreenRect{0, 0, 800, 600}).class_name = std::string(300, 'x');
  EXPECT_EQ(window_class_name(desktop, 5), std::string(256, 'x'));
  // Window 6 does not exist; the answer is an empty name, not a failure.
  EXPECT_EQ(window_class_name(desktop, 6), "");
}

// The same rules over the real window manager (openbox) and real windows.
class X11TargetWindowTest : public ::testing::Test {
 protected:
  // A fatal failure or a skip in SetUp keeps the test body from running, so the tests can use
  // desktop_ without checking it.
  void SetUp() override {
    SKIP_WITHOUT_X_DISPLAY();
    auto desktop = platform::open_x11_desktop_windows();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    // The result holds the only owner of the desktop, so it has to be moved out, and only after
    // the check above has shown that there is one.
    desktop_ = std::move(*desktop);
  }
  std::unique_ptr<platform::DesktopWindows> desktop_;
};

TEST_F(X11TargetWindowTest, ATerminalIsRefusedAndAMinimisedWindowSkipped) {
  test::FixtureWindowOptions editor;
  editor.title = "notes.txt - Editor";
  editor.class_name = "Gedit";
  editor.geometry = "900x700+50+50";
  auto below = test::FixtureWindow::start(editor);
  ASSERT_TRUE(below);
  test::FixtureWindowOptions terminal;
  terminal.title = "~/projects/site";
  terminal.class_name = "XTerm";
  terminal.geometry = "900x700+100+100";
  auto middle = test::FixtureWindow::start(terminal);
  ASSERT_TRUE(middle);
  // A copy of the editor's options, which does pass as a target, so being minimised is what rules
  // this window out.
  test::FixtureWindowOptions minimised = editor;
  minimised.title = "minimised";
  minimised.iconic = true;
  auto top = test::FixtureWindow::start(minimised);
  ASSERT_TRUE(top);

  auto facts = desktop_->facts(middle->id());
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->title, "~/projects/site");
  EXPECT_EQ(facts->class_name, "XTerm");
  EXPECT_EQ(facts->process_id, middle->process_id());
  EXPECT_TRUE(is_sensitive_window(*desktop_, middle->id()));
  EXPECT_FALSE(is_sensitive_window(*desktop_, below->id()));

  auto hidden = desktop_->facts(top->id());
  ASSERT_TRUE(hidden.has_value());
  EXPECT_TRUE(hidden->minimised);
  // The fixture windows report process ids of their own, so none of the three counts as the
  // program's window.
  const OwnWindows own{static_cast<std::int64_t>(getpid()), {}};
  EXPECT_FALSE(is_candidate_window(*desktop_, own, kMonitor, top->id()));

  // With the terminal gone, the topmost candidate is the editor: the minimised window is skipped.
  ASSERT_TRUE(bring_window_to_front(*desktop_, below->id()));
  // The editor was just made active, so it is chosen before the stack is searched.
  EXPECT_EQ(select_target_window(*desktop_, own, kMonitor), below->id());
  // The id is kept because middle can no longer be asked for it after the reset.
  const platform::WindowId gone = middle->id();
  test::TestDisplay display;
  ASSERT_TRUE(display);
  middle.reset();
  // The window manager is done with it once it lists it no more and has moved the focus off it.
  ASSERT_TRUE(display.wait_for_desktop([&] {
    const std::vector<platform::WindowId> listed = desktop_->stacking_top_down();
    // Both conditions are needed: a window can leave the list while the focus still points to it,
    // and selecting at that moment would start from a stale active window.
    return std::ranges::find(listed, gone) == listed.end() && desktop_->active_window() != gone;
  }));
  const platform::WindowId active = desktop_->active_window();
  // Where the focus goes next is up to the window manager. The test only demands that it is not
  // the minimised window; the editor must then be chosen either as the active window or by the
  // search.
  EXPECT_NE(active, top->id());
  EXPECT_EQ(select_target_window(*desktop_, own, kMonitor), below->id());
}

TEST_F(X11TargetWindowTest, TheProgramsOwnWindowIsNeverTheTarget) {
  test::FixtureWindowOptions own_panel;
  // Makes the fixture window report the test's own process id, as a panel of the program would.
  own_panel.process_id = getpid();
  own_panel.geometry = "900x700+50+50";
  auto panel = test::FixtureWindow::start(own_panel);
  ASSERT_TRUE(panel);
  const OwnWindows own{static_cast<std::int64_t>(getpid()), {}};
  EXPECT_FALSE(is_candidate_window(*desktop_, own, kMonitor, panel->id()));
  // Process id 0 matches nothing here, so this refusal comes from the id list alone.
  EXPECT_FALSE(is_candidate_window(*desktop_, OwnWindows{0, {panel->id()}}, kMonitor, panel->id()));
  // Counterpart to the two refusals: with neither mark the same window is accepted, so its size
  // and state were not the cause.
  EXPECT_TRUE(is_candidate_window(*desktop_, OwnWindows{0, {}}, kMonitor, panel->id()));
}

TEST_F(X11TargetWindowTest, ABrowserIsKnownByItsExecutable) {
  // Declared before the windows and so destroyed after them: the folder outlasts the program
  // started from it.
  test::TempFolder folder;
  const std::filesystem::path browser = folder.path() / "chromium";
  // The fixture program is copied under a browser's file name, which gives its path the ending
  // "/chromium".
  std::filesystem::copy_file(test::FixtureWindow::program_path(), browser);
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  test::FixtureWindowOptions options;
  options.program = browser.string();
  auto chromium = test::FixtureWindow::start(options);
  ASSERT_TRUE(chromium);
  // The same program under its usual name, so the file name is the only difference between the two
  // windows.
  auto plain = test::FixtureWindow::start({});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(is_browser_window(*desktop_, chromium->id()));
  EXPECT_FALSE(is_browser_window(*desktop_, plain->id()));
}

TEST_F(X11TargetWindowTest, BringingToFrontGoesThroughTheWindowManager) {
  auto first = test::FixtureWindow::start({});
  ASSERT_TRUE(first);
  auto second = test::FixtureWindow::start({});
  ASSERT_TRUE(second);
  // True only once the window manager reports the window as the active one.
  EXPECT_TRUE(bring_window_to_front(*desktop_, first->id()));
  // The first window is active by now, so this call cannot end at the look before asking and has
  // to go through a request.
  EXPECT_TRUE(bring_window_to_front(*desktop_, second->id()));
  auto monitor = desktop_->monitor_of_window(second->id());
  ASSERT_TRUE(monitor.has_value());
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(*monitor, (ScreenRect{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace dorv
