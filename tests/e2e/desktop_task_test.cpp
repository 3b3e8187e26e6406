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

std::size_t typed(const FixtureWindow& window) {
  const auto events = window.events();
  return static_cast<std::size_t>(
      std::ranges::count_if(events, [](const std::string& line) { return line.starts_with("char"); }));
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

  const Json step{{"status", "act"},
                  {"summary", "Type the line"},
                  {"action", {{"kind", "type"}, {"text", std::string(2000, 'a')}}}};
  program_->fakes().queue_call_texts(Provider::Gemini, {step.dump()});
  auto enabled = invoke("set_desktop_enabled", {{"enabled", true}});
  ASSERT_TRUE(enabled && *enabled == (Json{{"ok", true}})) << (enabled ? enabled->dump() : enabled.error());

  // Started without waiting for its answer: the page keeps it.
  auto started = page().execute(
      "window.__desktopTask = null;"
      "window.__DORV_SHELL__.invoke('start_desktop', arguments[0]).then("
      "(ok) => { window.__desktopTask = {ok}; }, (err) => { window.__desktopTask = {err: String(err)}; });"
      "return true;",
      Json::array({Json{{"taskId", "e2e-task"},
                        {"text", "Type a long line into the window"},
                        {"connectionId", connection_},
                        {"model", kModel},
                        {"approved", true}}}));
  ASSERT_TRUE(started) << started.error();

  ASSERT_TRUE(target->wait_for_event("char", 60s)) << "the typing never began";

  display.key(XK_Control_L, true);
  display.key(XK_Alt_L, true);
  display.key(XK_q, true);
  display.key(XK_q, false);
  display.key(XK_Alt_L, false);
  display.key(XK_Control_L, false);

  auto answer = page().wait_for("return window.__desktopTask;");
  ASSERT_TRUE(answer) << answer.error();
  // A key of the test's own after the answer reaches the window behind all the program sent before.
  display.send_key(target->id(), XK_F12);
  const auto after = target->events_after("key-release F12");
  ASSERT_TRUE(after) << "the window never received the test's own key";

  EXPECT_EQ(*answer, (Json{{"err", "Stopped."}}));
  EXPECT_FALSE(std::ranges::any_of(*after, [](const std::string& line) { return line.starts_with("char"); }))
      << "input reached the window after the stop was answered";
  EXPECT_LT(typed(*target), 2000u) << "the typing was cut short";
  (void)invoke("set_desktop_enabled", {{"enabled", false}});
}

}  // namespace
}  // namespace dorv::test
