// The screen's watch against a real X server: another client starts and stops the screen saver
// (as `xset s activate` and `xset s reset` do) and, where the server has DPMS, powers the monitor
// down and up (`xset dpms force off` and `on`).
#include "platform/x11_screen_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Xlib last: its macros (None, Status, Bool, …) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#undef Status

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;

TEST(ScreenDark, IsTheSaverRunningOrTheMonitorNotFullyOn) {
  struct Case {
    ScreenSaver saver;
    std::optional<PowerLevel> power;
    bool dark;
  };
  const Case cases[] = {
      {ScreenSaver::Off, std::nullopt, false},        {ScreenSaver::Disabled, std::nullopt, false},
      {ScreenSaver::On, std::nullopt, true},          {ScreenSaver::Cycling, std::nullopt, true},
      {ScreenSaver::Off, PowerLevel::On, false},      {ScreenSaver::Disabled, PowerLevel::On, false},
      {ScreenSaver::Off, PowerLevel::Standby, true},  {ScreenSaver::Off, PowerLevel::Suspend, true},
      {ScreenSaver::Disabled, PowerLevel::Off, true}, {ScreenSaver::On, PowerLevel::On, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screen_dark({c.saver, c.power}), c.dark)
        << "saver " << static_cast<int>(c.saver) << ", power " << (c.power ? static_cast<int>(*c.power) : -1);
  }
}

// Another program on the display, which darkens the screen and lights it again; whatever a test
// leaves dark is lit again when it ends.
class Darkener {
 public:
  Darkener() : display_(XOpenDisplay(nullptr)) {
    int event_base = 0;
    int error_base = 0;
    has_power_ = display_ != nullptr && DPMSQueryExtension(display_, &event_base, &error_base) != 0 &&
                 DPMSCapable(display_) != 0;
  }
  ~Darkener() {
    if (display_ == nullptr) return;
    saver(false);
    if (has_power_) power(false);
    XCloseDisplay(display_);
  }
  Darkener(const Darkener&) = delete;
  Darkener& operator=(const Darkener&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  bool has_power() const { return has_power_; }
  void saver(bool on) {
    XForceScreenSaver(display_, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(display_, False);
  }
  void power(bool off) {
    if (off) DPMSEnable(display_);
    DPMSForceLevel(display_, off ? DPMSModeOff : DPMSModeOn);
    XSync(display_, False);
  }

 private:
  Display* display_;
  bool has_power_ = false;
};

// What the watch tells, on its thread.
class Words {
 public:
  X11ScreenWatch::Listener listener() {
    return [this](bool dark) {
      std::lock_guard lock(mutex_);
      words_.push_back(dark);
      arrived_.notify_all();
    };
  }
  // Waits for the word at `index` (the deadline only keeps a broken build from hanging).
  std::optional<bool> word(std::size_t index) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 20s, [&] { return words_.size() > index; });
    if (words_.size() <= index) return std::nullopt;
    return static_cast<bool>(words_[index]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<bool> words_;
};

class X11ScreenWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "DISPLAY is not set: these tests need an X server (the project's test "
                      "command runs them under Xvfb)";
    }
    ASSERT_TRUE(darkener_) << "cannot open the X display " << std::getenv("DISPLAY");
  }
  Darkener darkener_;
};

struct Way {
  const char* name;
  bool needs_power;
  std::function<void(Darkener&, bool dark)> make;
};
const Way kWays[] = {
    {"the screen saver", false, [](Darkener& other, bool dark) { other.saver(dark); }},
    {"the monitor's power", true, [](Darkener& other, bool dark) { other.power(dark); }},
};

TEST_F(X11ScreenWatchTest, TellsTheScreenDarkAndLitAgainAsAnotherProgramMakesIt) {
  for (const Way& way : kWays) {
    if (way.needs_power && !darkener_.has_power()) {
      std::printf("The X server has no DPMS: %s is not tried\n", way.name);
      continue;
    }
    for (const bool reading_power : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (reading_power ? ", power read now and then" : ""));
      Words words;
      auto watch = X11ScreenWatch::open(words.listener());
      ASSERT_TRUE(watch) << watch.error();
      (*watch)->read_power_now_and_then(reading_power);
      EXPECT_EQ(words.word(0), false) << "the first word of a lit screen";
      way.make(darkener_, true);
      EXPECT_EQ(words.word(1), true);
      way.make(darkener_, false);
      EXPECT_EQ(words.word(2), false);
      way.make(darkener_, true);
      EXPECT_EQ(words.word(3), true) << "a second time";
      way.make(darkener_, false);
      EXPECT_EQ(words.word(4), false);
    }
  }
}

TEST_F(X11ScreenWatchTest, AScreenDarkAlreadyIsDarkInTheFirstWord) {
  darkener_.saver(true);
  Words words;
  auto watch = X11ScreenWatch::open(words.listener());
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ(words.word(0), true);
  darkener_.saver(false);
  EXPECT_EQ(words.word(1), false);
}

}  // namespace
}  // namespace dorv::platform
