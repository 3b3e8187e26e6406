// The global hotkey against a real X server: other clients hold, release and re-take key grabs, and
// key presses are injected with XTest on their own connections.
#include "platform/x11_global_hotkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib last: its macros (None, Status, Bool, …) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;

constexpr HotkeyModifiers kCtrlAlt{.control = true, .alt = true};
constexpr unsigned kCtrlAltMask = ControlMask | Mod1Mask;

// Records X errors per connection instead of letting Xlib end the test process. The hotkey's own
// error trap must hand errors of other connections on to this handler.
class XErrors {
 public:
  static void install() { XSetErrorHandler(&record); }
  // The first error on `display` since the last call, or 0.
  static int take(Display* display) {
    std::lock_guard lock(mutex_);
    auto found = errors_.find(display);
    if (found == errors_.end()) return 0;
    const int error = found->second;
    errors_.erase(found);
    return error;
  }

 private:
  static int record(Display* display, XErrorEvent* error) {
    std::lock_guard lock(mutex_);
    errors_.try_emplace(display, error->error_code);
    return 0;
  }
  static inline std::mutex mutex_;
  static inline std::map<Display*, int> errors_;
};

// Another X client: it holds grabs, injects keys and changes the keyboard like any other program.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* display() const { return display_; }
  KeyCode keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }
  Window root() const { return DefaultRootWindow(display_); }

  // Answers the X error code of the grab: 0 when granted, BadAccess when another client holds it.
  int grab_key(KeyCode key, unsigned modifiers) {
    XGrabKey(display_, key, modifiers, root(), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    return XErrors::take(display_);
  }
  void ungrab_key(KeyCode key, unsigned modifiers) {
    XUngrabKey(display_, key, modifiers, root());
    XSync(display_, False);
  }

  // Presses the modifiers in order, taps the key, releases the modifiers in reverse order.
  void type(const std::vector<KeySym>& modifiers, KeyCode key) {
    for (KeySym modifier : modifiers) {
      XTestFakeKeyEvent(display_, keycode(modifier), True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
      XTestFakeKeyEvent(display_, keycode(*modifier), False, CurrentTime);
    }
    XSync(display_, False);
  }
  void key_event(KeyCode key, bool press) {
    XTestFakeKeyEvent(display_, key, press ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void tap(KeySym keysym) {
    key_event(keycode(keysym), true);
    key_event(keycode(keysym), false);
  }

  unsigned locked_modifiers() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods;
  }
  unsigned numlock_mask() const { return XkbKeysymToModifiers(display_, XK_Num_Lock); }

 private:
  Display* display_;
};

// Turns lock keys on for a test and back off afterwards, so no other test inherits them.
class LockKeys {
 public:
  LockKeys(XClient& client, unsigned locks) : client_(client) {
    for (auto [mask, keysym] : {std::pair{static_cast<unsigned>(LockMask), KeySym{XK_Caps_Lock}},
                                std::pair{client.numlock_mask(), KeySym{XK_Num_Lock}}}) {
      if ((locks & mask) == 0 || (client.locked_modifiers() & mask) != 0) continue;
      client.tap(keysym);
      toggled_.push_back(keysym);
    }
  }
  ~LockKeys() {
    for (KeySym keysym : toggled_) client_.tap(keysym);
  }

 private:
  XClient& client_;
  std::vector<KeySym> toggled_;
};

// Collects what the hotkey hands its callback, on the hotkey's thread.
class Recorder {
 public:
  std::function<void(HotkeyState)> callback() {
    return [this](HotkeyState state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
      arrived_.notify_all();
    };
  }
  // Waits until `count` events have arrived (the deadline only keeps a broken build from hanging).
  std::vector<HotkeyState> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 20s, [&] { return states_.size() >= count; });
    return states_;
  }
  std::vector<HotkeyState> so_far() {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HotkeyState> states_;
};

using States = std::vector<HotkeyState>;
const States kOnePressAndRelease{HotkeyState::Pressed, HotkeyState::Released};

enum class Locks { Off, CapsLock, NumLock, Both };
constexpr std::array kEveryLocks{Locks::Off, Locks::CapsLock, Locks::NumLock, Locks::Both};

const char* name_of(Locks locks) {
  switch (locks) {
    case Locks::Off: return "Off";
    case Locks::CapsLock: return "CapsLock";
    case Locks::NumLock: return "NumLock";
    case Locks::Both: return "Both";
  }
  return "?";
}
void PrintTo(Locks locks, std::ostream* out) { *out << name_of(locks); }

class GlobalHotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "DISPLAY is not set: these tests need an X server (the project's test "
                      "command runs them under Xvfb)";
    }
    XErrors::install();
    ASSERT_NE(other_.display(), nullptr) << "cannot open the X display " << std::getenv("DISPLAY");
    key_q_ = other_.keycode(XK_q);
    ASSERT_NE(key_q_, 0);
    auto opened = X11GlobalHotkey::open();
    ASSERT_TRUE(opened) << opened.error();
    hotkey_ = std::move(*opened);
  }

  unsigned mask_of(Locks locks) const {
    const unsigned numlock = other_.numlock_mask();
    switch (locks) {
      case Locks::Off: return 0;
      case Locks::CapsLock: return LockMask;
      case Locks::NumLock: return numlock;
      case Locks::Both: return LockMask | numlock;
    }
    return 0;
  }
  std::vector<unsigned> every_lock_variant() const {
    std::vector<unsigned> masks;
    for (Locks locks : kEveryLocks) masks.push_back(mask_of(locks));
    return masks;
  }
  void expect_free_for_a_new_client() {
    XClient third;
    for (unsigned locks : every_lock_variant()) {
      EXPECT_EQ(third.grab_key(key_q_, kCtrlAltMask | locks), 0)
          << "Ctrl+Alt+Q with lock bits " << locks << " is still held";
    }
  }

  // An X server resets when its last client leaves (unless started with -noreset) and refuses
  // connections meanwhile: one connection held for the whole run keeps it from resetting between
  // the tests of this process. (Between processes, the session's window manager does that.)
  struct KeepServerUp {
    KeepServerUp() {
      if (std::getenv("DISPLAY") != nullptr) static const XClient held_for_the_whole_run;
    }
  } keep_server_up_;
  Recorder recorder_;
  XClient other_;
  KeyCode key_q_ = 0;
  std::unique_ptr<X11GlobalHotkey> hotkey_;
};

class GrabConflictTest : public GlobalHotkeyTest, public ::testing::WithParamInterface<Locks> {};

TEST_P(GrabConflictTest, FailsAndLeavesNoVariantHeldWhenAnotherClientHoldsOne) {
  ASSERT_NE(other_.numlock_mask(), 0u);
  const unsigned held = kCtrlAltMask | mask_of(GetParam());
  ASSERT_EQ(other_.grab_key(key_q_, held), 0);

  auto grabbed = hotkey_->grab(kCtrlAlt, "AD01", recorder_.callback());
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), "Ctrl+Alt+Q is already in use by another program");
  EXPECT_FALSE(hotkey_->is_grabbed(kCtrlAlt, "AD01"));

  // Once the other client lets go, nothing of ours may be left in a newcomer's way.
  other_.ungrab_key(key_q_, held);
  expect_free_for_a_new_client();
}

INSTANTIATE_TEST_SUITE_P(HeldVariant, GrabConflictTest, ::testing::ValuesIn(kEveryLocks),
                         [](const auto& info) { return std::string(name_of(info.param)); });

class ShortcutPressTest : public GlobalHotkeyTest, public ::testing::WithParamInterface<Locks> {};

TEST_P(ShortcutPressTest, PressAndReleaseReachTheCallbackWhateverLocksAreOn) {
  ASSERT_TRUE(hotkey_->grab(kCtrlAlt, "AD01", recorder_.callback()));
  EXPECT_TRUE(hotkey_->is_grabbed(kCtrlAlt, "AD01"));

  const unsigned locks = mask_of(GetParam());
  LockKeys lock_keys(other_, locks);
  ASSERT_EQ(other_.locked_modifiers() & locks, locks);

  other_.type({XK_Control_L, XK_Alt_L}, key_q_);
  EXPECT_EQ(recorder_.wait_for(2), kOnePressAndRelease);
}

INSTANTIATE_TEST_SUITE_P(LocksOn, ShortcutPressTest, ::testing::ValuesIn(kEveryLocks),
                         [](const auto& info) { return std::string(name_of(info.param)); });

TEST_F(GlobalHotkeyTest, HoldingTheKeyRepeatsPressesWithoutReleasesInBetween) {
  ASSERT_TRUE(hotkey_->grab(kCtrlAlt, "AD01", recorder_.callback()));
  other_.key_event(other_.keycode(XK_Control_L), true);
  other_.key_event(other_.keycode(XK_Alt_L), true);
  other_.key_event(key_q_, true);
  // Held until the server's key repeat has pressed it again.
  const std::size_t while_held = recorder_.wait_for(2).size();
  // Letting go of the modifiers first still ends the press.
  other_.key_event(other_.keycode(XK_Alt_L), false);
  other_.key_event(other_.keycode(XK_Control_L), false);
  other_.key_event(key_q_, false);

  ASSERT_GE(while_held, 2u);
  const States states = recorder_.wait_for(while_held + 1);
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.back(), HotkeyState::Released);
  EXPECT_EQ(std::count(states.begin(), states.end(), HotkeyState::Released), 1) << "a repeat came as release + press";
}

struct OtherKeys {
  const char* name;
  std::vector<KeySym> modifiers;
  KeySym key;
};
void PrintTo(const OtherKeys& keys, std::ostream* out) { *out << keys.name; }

class OtherKeysTest : public GlobalHotkeyTest, public ::testing::WithParamInterface<OtherKeys> {};

TEST_P(OtherKeysTest, DoNotReachTheCallback) {
  ASSERT_TRUE(hotkey_->grab(kCtrlAlt, "AD01", recorder_.callback()));
  // Events reach the hotkey in the order the server handled them, so once a later marker shortcut
  // has arrived, anything the keys before it caused has arrived too.
  Recorder marker;
  ASSERT_TRUE(hotkey_->grab(kCtrlAlt, "AB01", marker.callback()));

  other_.type(GetParam().modifiers, other_.keycode(GetParam().key));
  other_.type({XK_Control_L, XK_Alt_L}, other_.keycode(XK_z));
  ASSERT_EQ(marker.wait_for(2), kOnePressAndRelease);
  EXPECT_EQ(recorder_.so_far(), States{});
}

INSTANTIATE_TEST_SUITE_P(Combinations, OtherKeysTest,
                         ::testing::Values(OtherKeys{"QAlone", {}, XK_q}, OtherKeys{"CtrlQ", {XK_Control_L}, XK_q},
                                           OtherKeys{"AltQ", {XK_Alt_L}, XK_q},
                                           OtherKeys{"CtrlAltShiftQ", {XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_q},
                                           OtherKeys{"CtrlAltW", {XK_Control_L, XK_Alt_L}, XK_w}),
                         [](const auto& info) { return std::string(info.param.name); });

// The physical key counts, not the character: with a Cyrillic letter on the Q key (and no "q" left
// anywhere on the keyboard), the grab still finds the key and the shortcut still works.
TEST_F(GlobalHotkeyTest, FindsThePhysicalKeyUnderANonLatinLayout) {
  int per_keycode = 0;
  KeySym* saved = XGetKeyboardMapping(other_.display(), key_q_, 1, &per_keycode);
  ASSERT_NE(saved, nullptr);
  std::vector<KeySym> cyrillic(per_keycode, XK_Cyrillic_shorti);
  XChangeKeyboardMapping(other_.display(), key_q_, per_keycode, cyrillic.data(), 1);
  XSync(other_.display(), False);
  struct Restore {
    XClient& client;
    KeyCode key;
    KeySym* saved;
    int per_keycode;
    ~Restore() {
      XChangeKeyboardMapping(client.display(), key, per_keycode, saved, 1);
      XSync(client.display(), False);
      XFree(saved);
    }
  } restore{other_, key_q_, saved, per_keycode};
  XClient after_change;  // a fresh client sees the new mapping without waiting for MappingNotify
  ASSERT_EQ(after_change.keycode(XK_q), 0);

  ASSERT_TRUE(hotkey_->grab(kCtrlAlt, "AD01", recorder_.callback()));
  other_.type({XK_Control_L, XK_Alt_L}, key_q_);
  EXPECT_EQ(recorder_.wait_for(2), kOnePressAndRelease);
}

// Num_Lock sits on Mod2 on most servers, but the hotkey must read where it is.
TEST_F(GlobalHotkeyTest, FollowsNumLockToWhicheverModifierHoldsIt) {
  XModifierKeymap* saved = XGetModifierMapping(other_.display());
  ASSERT_NE(saved, nullptr);
  struct Restore {
    XClient& client;
    XModifierKeymap* saved;
    ~Restore() {
      XSetModifierMapping(client.display(), saved);
      XSync(client.display(), False);
      XFreeModifiermap(saved);
    }
  } restore{other_, saved};
  XModifierKeymap* moved = XGetModifierMapping(other_.display());
  const KeyCode numlock = other_.keycode(XK_Num_Lock);
  for (int modifier = 0; modifier < 8; ++modifier) {
    moved = XDeleteModifiermapEntry(moved, numlock, modifier);
  }
  moved = XInsertModifiermapEntry(moved, numlock, Mod3MapIndex);
  ASSERT_EQ(XSetModifierMapping(other_.display(), moved), MappingSuccess);
  XFreeModifiermap(moved);
  XSync(other_.display(), False);

  XClient after_change;  // a fresh client sees the new mapping without waiting for MappingNotify
  ASSERT_EQ(after_change.numlock_mask(), static_cast<unsigned>(Mod3Mask));
  Recorder recorder;
  auto opened = X11GlobalHotkey::open();
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE((*opened)->grab(kCtrlAlt, "AD01", recorder.callback()));

  LockKeys lock_keys(after_change, Mod3Mask);
  ASSERT_NE(after_change.locked_modifiers() & Mod3Mask, 0u);
  after_change.type({XK_Control_L, XK_Alt_L}, key_q_);
  EXPECT_EQ(recorder.wait_for(2), kOnePressAndRelease);
}

TEST_F(GlobalHotkeyTest, FailsForAKeyNameTheKeyboardDoesNotHave) {
  auto grabbed = hotkey_->grab(kCtrlAlt, "ZZ99", recorder_.callback());
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), "Ctrl+Alt+ZZ99 cannot be registered: the keyboard has no such key");
  EXPECT_FALSE(hotkey_->is_grabbed(kCtrlAlt, "ZZ99"));
}

TEST_F(GlobalHotkeyTest, DestroyingReleasesTheGrabWithoutWaitingForAnEvent) {
  ASSERT_TRUE(hotkey_->grab(kCtrlAlt, "AD01", recorder_.callback()));
  ASSERT_NE(other_.grab_key(key_q_, kCtrlAltMask), 0) << "the grab should be ours while we live";

  hotkey_.reset();  // no key was ever pressed: the reader thread sits in poll()
  expect_free_for_a_new_client();
  EXPECT_EQ(recorder_.so_far(), States{});
}

// What open() answers in a child process allowed `extra` more file descriptors than it holds.
std::string open_with_descriptors_left(int extra) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    const rlimit limit{static_cast<rlim_t>(probe + extra), static_cast<rlim_t>(probe + extra)};
    std::string said = "opened";
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      said = "no limit";
    } else if (auto opened = X11GlobalHotkey::open(); !opened) {
      said = opened.error();
    }
    (void)!::write(pipe_ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return said;
}

// Running out of descriptors part-way through opening answers a text of the program's own, never
// the system's wording of the error.
TEST(GlobalHotkeyOpen, ASystemFailureIsToldInTheProgramsOwnWords) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "DISPLAY is not set: this test needs an X server";
  const std::vector<std::string> ours = {"opened", "Cannot watch the X display for the global shortcut",
                                         "Cannot start the global shortcut thread",
                                         std::string("Cannot open the X display \"") + std::getenv("DISPLAY") + "\""};
  bool watch_failed = false;
  for (int extra = 0; extra <= 8; ++extra) {
    const std::string said = open_with_descriptors_left(extra);
    EXPECT_NE(std::ranges::find(ours, said), ours.end()) << extra << " left: " << said;
    watch_failed = watch_failed || said == ours[1];
  }
  EXPECT_TRUE(watch_failed) << "no limit made the watch of the display fail";
}

struct KeyNameCase {
  const char* key;
  std::optional<std::string> xkb_name;
};
void PrintTo(const KeyNameCase& key_name, std::ostream* out) { *out << '"' << key_name.key << '"'; }

class XkbKeyNameTest : public ::testing::TestWithParam<KeyNameCase> {};

TEST_P(XkbKeyNameTest, NamesThePhysicalKeyOfTheStandardLayout) {
  EXPECT_EQ(xkb_key_name(GetParam().key), GetParam().xkb_name);
}

INSTANTIATE_TEST_SUITE_P(Keys, XkbKeyNameTest,
                         ::testing::Values(KeyNameCase{"Q", "AD01"}, KeyNameCase{"q", "AD01"}, KeyNameCase{"P", "AD10"},
                                           KeyNameCase{"A", "AC01"}, KeyNameCase{"L", "AC09"}, KeyNameCase{"Z", "AB01"},
                                           KeyNameCase{"M", "AB07"}, KeyNameCase{"1", "AE01"}, KeyNameCase{"0", "AE10"},
                                           KeyNameCase{"", std::nullopt}, KeyNameCase{"QQ", std::nullopt},
                                           KeyNameCase{"F1", std::nullopt}, KeyNameCase{"-", std::nullopt},
                                           KeyNameCase{"\xc3\xa4", std::nullopt}));

}  // namespace
}  // namespace dorv::platform
