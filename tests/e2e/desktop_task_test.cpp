// A desktop task in the real program: the fake provider plans one long typing step into a fixture
// window, and a real Ctrl+Alt+Q (XTest key events, as a keyboard sends them) stops it through the
// program's own X11 grab.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/real_program_suite.h"
#include "support/fixture_window.h"
// Xlib's macros last: they clash with names in the headers above.
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kModel = "gemini-2.5-flash";

// Asks the window manager to raise and focus the window, as a click on it would.
void activate(TestDisplay& display, unsigned long window) {
  Display* x = display.get();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the user's own request
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(x, False);
}

class DesktopTaskWindow : public RealProgramSuite<DesktopTaskWindow> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "desktop-task"; }
  static Status open(RealProgram& program) {
    program.fakes().set_answer(
        Provider::Gemini, FakeRoute::Models,
        FakeAnswer::json(200, {{"models", Json::array({{{"name", std::string("models/") + kModel},
                                                        {"supportedGenerationMethods", {"generateContent"}}}})}}));
    if (auto started = program.start(); !started) return started;
    auto connected = invoke("connect_key", {{"key", "AIzaSy-e2e-desktop-task"}, {"nickname", ""}});
    if (!connected) return failure(connected.error());
    if (!connected->contains("ok")) return failure("connect_key: " + connected->dump());
    for (const Json& slot : (*connected)["ok"]) {
      if (slot["provider"] == "gemini") connection_ = slot["id"];
    }
    return {};
  }

 protected:
  static inline std::string connection_;
};

// The lines of the window's log from `from` on that stand for typed characters.
std::size_t typed_from(const std::vector<std::string>& lines, std::size_t from) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                    [](const std::string& line) { return line.starts_with("char"); }));
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::ranges::count(lines, line));
}

// Presses the stop shortcut again and again while a task types, in ASCII and in Persian (whose
// characters the keyboard lacks: each batch of them changes the keyboard first). Every press stops
// the task, and no character reaches the window once the stop has been answered: a key of the
// test's own sent after the answer, and another after it, have no character between them. It
// counts, and does not time.
TEST_F(DesktopTaskWindow, ARealStopShortcutEndsARunningTaskAtOnce) {
  TestDisplay display;
  ASSERT_TRUE(display);
  ASSERT_FALSE(connection_.empty());
  FixtureWindowOptions options;
  options.colour = "3070b0";
  options.geometry = "1920x1080+0+0";
  auto target = FixtureWindow::start(options);
  ASSERT_TRUE(target);
  activate(display, target->id());
  ASSERT_TRUE(display.wait_until_active(target->id())) << "the window manager never focused the window";
  auto enabled = invoke("set_desktop_enabled", {{"enabled", true}});
  ASSERT_TRUE(enabled && *enabled == (Json{{"ok", true}})) << (enabled ? enabled->dump() : enabled.error());

  struct Text {
    const char* name;
    std::string text;
  };
  std::string persian;
  for (int i = 0; i < 500; ++i) persian += "\u0633\u0644\u0627\u0645";  // سلام
  const std::vector<Text> texts{{"ASCII", std::string(2000, 'a')}, {"Persian", persian}};
  constexpr int kPressesEach = 25;
  int press = 0;
  for (const Text& text : texts) {
    for (int round = 0; round < kPressesEach; ++round, ++press) {
      SCOPED_TRACE(std::string(text.name) + " press " + std::to_string(round + 1));
      const std::size_t before = target->events().size();
      const Json step{
          {"status", "act"}, {"summary", "Type the line"}, {"action", {{"kind", "type"}, {"text", text.text}}}};
      program_->fakes().queue_call_texts(Provider::Gemini, {step.dump()});
      // Started without waiting for its answer: the page keeps it.
      auto started = page().execute(
          "window.__desktopTask = null;"
          "window.__DORV_SHELL__.invoke('start_desktop', arguments[0]).then("
          "(ok) => { window.__desktopTask = {ok}; }, (err) => { window.__desktopTask = {err: String(err)}; });"
          "return true;",
          Json::array({Json{{"taskId", "e2e-task-" + std::to_string(press)},
                            {"text", "Type a long line into the window"},
                            {"connectionId", connection_},
                            {"model", kModel},
                            {"approved", true}}}));
      ASSERT_TRUE(started) << started.error();
      ASSERT_TRUE(target->wait_for_lines(
          [&](const std::vector<std::string>& lines) { return typed_from(lines, before) > 0; }, 60s))
          << "the typing never began";

      display.press_stop_shortcut();

      auto answer = page().wait_for("return window.__desktopTask;");
      ASSERT_TRUE(answer) << answer.error();
      // Keys of the test's own after the answer reach the window behind all the program sent before.
      display.send_key(target->id(), XK_F12);
      display.send_key(target->id(), XK_F11);
      const auto markers = static_cast<std::size_t>(press + 1);
      ASSERT_TRUE(target->wait_for_lines(
          [&](const std::vector<std::string>& lines) { return count_of(lines, "key-release F11") == markers; }, 20s))
          << "the window never received the test's own keys";
      const std::vector<std::string> lines = target->events();
      const auto first = std::ranges::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                           std::string("key-release F12"));
      ASSERT_NE(first, lines.end());
      const auto second = std::find(first, lines.end(), std::string("key-release F11"));

      EXPECT_EQ(*answer, (Json{{"err", "Stopped."}}));
      EXPECT_TRUE(std::none_of(first, second, [](const std::string& line) { return line.starts_with("char"); }))
          << "input reached the window after the stop was answered";
      EXPECT_LT(typed_from(lines, before), 2000u) << "the typing was cut short";
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  (void)invoke("set_desktop_enabled", {{"enabled", false}});
}

}  // namespace
}  // namespace dorv::test
