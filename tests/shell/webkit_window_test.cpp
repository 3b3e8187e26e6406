// The real window under the test session's X display: WebKitGTK, the custom scheme, the policy,
// the command channel, events and the window's shape.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "common/message_json.h"
#include "config/app_context.h"
#include "shell/app.h"
#include "shell/webkit/webkit_backend.h"
#include "support/webkit_page.h"
#include "support/x11_keys.h"
#include "test_site_assets.h"

// Xlib defines macros (Status, Bool) that would clash with our names: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "support/x11_test_display.h"

namespace dorv::shell {
namespace {

// A loopback server that counts every request: the page must never reach it.
class CountingServer {
 public:
  CountingServer() {
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++hits_;
      response.set_content("reached", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CountingServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int hits() const { return hits_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> hits_ = 0;
  std::thread thread_;
};

class WebKitWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    // Each suite of the file starts a window of its own, and waits for its own page.
    ready_ = false;
    data_home_ = std::filesystem::temp_directory_path() / ("dorv-webkit-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(data_home_);
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);

    auto backend = create_webkit_backend({.thread_check = ThreadCheck::Stop});
    ASSERT_TRUE(backend.has_value()) << backend.error();
    auto context = config::generate_context(test::test_site_assets());
    ASSERT_TRUE(context.has_value()) << context.error();

    Builder builder;
    builder.invoke_handler([](App&, Invocation&& call) {
      if (call.message.command == "echo") {
        call.responder.resolve(std::get<Json>(call.message.body));
        return true;
      }
      if (call.message.command == "fail") {
        call.responder.reject("It failed.");
        return true;
      }
      return false;
    });
    auto built = builder.build(std::move(*context), std::move(*backend));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built).release();
    app_->on_page_ready([](const std::string& label) {
      if (label == "main") ready_ = true;
    });
    ASSERT_TRUE(test::pump_main_loop_until([] { return ready_.load(); }, std::chrono::seconds(30)))
        << "the page never said it was ready";
  }

  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    if (!data_home_.empty()) std::filesystem::remove_all(data_home_);
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    ASSERT_NE(app_, nullptr);
  }

  static Result<Json> script(const std::string& body) { return test::run_page_script("main", body); }

  static inline App* app_ = nullptr;
  static inline std::atomic<bool> ready_ = false;
  static inline std::filesystem::path data_home_;
};

TEST_F(WebKitWindow, PageLoadsFromTheSchemeAndOnlyListedScriptsRun) {
  auto page = script(R"(return {
      href: location.href,
      secure: window.isSecureContext,
      module: window.moduleRan === true,
      listedInline: window.inlineScriptRan === true,
    };)");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ((*page)["href"], "dorv://localhost/index.html");
  EXPECT_EQ((*page)["secure"], true);
  EXPECT_EQ((*page)["module"], true) << "the module script comes from 'self'";
  EXPECT_EQ((*page)["listedInline"], true) << "the page's own inline script is allowed by its hash";

  // An inline script that was not there when the program was built has no hash and is refused.
  auto injected = script(R"(
      // The refusal is reported as an event, after the page's own listener has noted it.
      const refused = new Promise((resolve) =>
          document.addEventListener('securitypolicyviolation', resolve, { once: true }));
      const element = document.createElement('script');
      element.textContent = 'window.injectedRan = true;';
      document.head.append(element);
      await refused;
      return { ran: window.injectedRan === true,
               violations: window.violations.map((v) => v.directive) };)");
  ASSERT_TRUE(injected.has_value()) << injected.error();
  EXPECT_EQ((*injected)["ran"], false);
  EXPECT_NE((*injected)["violations"].dump().find("script-src"), std::string::npos) << *injected;
}

// A fast typist's keys, counted by the window as the display gives them to its page: the count a
// click compares with the keys the page has, to know none is still on its way. WebKit hands a key
// its page did not handle (Shift, alone) back to GTK, and that pass is not counted again.
TEST_F(WebKitWindow, CountsEveryKeyTheDisplayGivesThePageOnce) {
  test::TestDisplay display;
  ASSERT_TRUE(display);
  auto window = app_->window("main");
  ASSERT_TRUE(window);
  const unsigned long id = test::x11_window_id("main");
  ASSERT_NE(id, 0u);
  XSetInputFocus(display.get(), id, RevertToParent, CurrentTime);
  XSync(display.get(), False);
  auto focused = script(R"(
      const field = document.createElement('textarea');
      document.body.append(field);
      field.focus();
      window.keysSeen = 0;
      for (const type of ['keydown', 'keyup']) {
        window.addEventListener(type, () => { window.keysSeen += 1; window.onKey?.(); }, true);
      }
      if (!document.hasFocus()) await new Promise((resolve) => window.addEventListener('focus', resolve, {once: true}));
      return document.activeElement === field;)");
  ASSERT_TRUE(focused.has_value()) << focused.error();
  ASSERT_EQ(*focused, true);

  const std::uint64_t before = window->keys_given();
  Display* x = display.get();
  int events = 0;
  const auto press = [&](KeySym keysym, bool down) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, keysym), down ? True : False, 0);
    ++events;
  };
  press(XK_Shift_L, true);
  press(XK_Shift_L, false);
  for (const KeySym letter : {XK_p, XK_l, XK_a, XK_n, XK_space, XK_m, XK_y, XK_space, XK_d, XK_a, XK_y}) {
    press(letter, true);
    press(letter, false);
  }
  XSync(x, False);
  // Once the page has the last key, WebKit has long handed the unhandled Shift back to GTK.
  auto seen = script("const total = " + std::to_string(events) +
                     ";"
                     "await new Promise((resolve) => { window.onKey = () => window.keysSeen >= total && resolve();"
                     " window.onKey(); });"
                     "return [window.keysSeen, document.activeElement.value];");
  ASSERT_TRUE(seen.has_value()) << seen.error();
  EXPECT_EQ(*seen, Json::array({events, "plan my day"}));
  EXPECT_EQ(window->keys_given() - before, static_cast<std::uint64_t>(events));
}

// Two fields side by side: the keyboard in the first, and where a click into the second lands on
// the screen. Each key the page gets is counted, so a test can wait for the keys themselves.
Result<std::pair<int, int>> two_fields() {
  auto second = test::run_page_script("main", R"(
      document.querySelectorAll('.typing-field').forEach((field) => field.remove());
      const field = (left) => {
        const area = document.createElement('textarea');
        area.className = 'typing-field';
        area.style.cssText = `position: fixed; top: 8px; left: ${left}px; width: 220px; height: 90px;`;
        document.body.append(area);
        return area;
      };
      const [first, second] = [field(8), field(270)];
      window.repeats = 0;
      first.addEventListener('keydown', (event) => { if (event.repeat) window.repeats += 1; window.onKey?.(); });
      first.focus();
      if (!document.hasFocus()) await new Promise((resolve) => window.addEventListener('focus', resolve, {once: true}));
      const box = second.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)");
  if (!second) return failure(second.error());
  return std::pair<int, int>{(*second)[0].get<int>(), (*second)[1].get<int>()};
}

// Once the click has moved the keyboard into the second field, the next words typed there, and what
// the two fields hold once it has them all.
Result<Json> type_into_second(Display* x, const std::string& words) {
  auto focused = test::run_page_script("main", R"(
      const [first, second] = document.querySelectorAll('.typing-field');
      if (document.activeElement !== second) await new Promise((resolve) => second.addEventListener('focus', resolve, {once: true}));
      return true;)");
  if (!focused) return failure("the click never moved the keyboard: " + focused.error());
  if (!test::press_text_keys(x, words)) return failure("no key for \"" + words + "\"");
  XSync(x, False);
  return test::run_page_script("main", "const words = " + Json(words).dump() + R"(;
      const [first, second] = document.querySelectorAll('.typing-field');
      await new Promise((resolve) => {
        const check = () => second.value.endsWith(words) && resolve();
        second.addEventListener('input', check);
        check();
      });
      return [first.value, second.value];)");
}

std::string now_in_fields() {
  return test::run_page_script("main",
                               "return [...document.querySelectorAll('.typing-field')].map((f) => f.value)"
                               ".concat(document.activeElement === document.querySelectorAll('.typing-field')[1]);")
      .value_or(Json("(no answer)"))
      .dump();
}

// The pointer to `point` of the window's page and a click there, as a person's mouse sends them.
void click_at(Display* x, std::pair<int, int> point) {
  int root_x = 0;
  int root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(x, test::x11_window_id("main"), DefaultRootWindow(x), point.first, point.second, &root_x,
                        &root_y, &child);
  XTestFakeMotionEvent(x, -1, root_x, root_y, 0);
  XTestFakeButtonEvent(x, 1, True, 0);
  XTestFakeButtonEvent(x, 1, False, 0);
}

struct TypedBurst {
  const char* name;
  const char* what;
  const char* layouts;  // as setxkbmap names them; the burst types through the last
  const char* variants;
  std::vector<unsigned long> keys;  // pressed in the first field, if no text
  std::string text;                 // typed in the first field
  std::string kept;                 // what the first field must hold
};

// A fast typist's burst: keys into the first field and a click into the second at once, all at the
// server before the page has its first key, then the next words. The web engine hands the page one
// key at a time but a click at once; the window holds the click until the keys before it are in.
class TypedBurstTest : public WebKitWindow, public ::testing::WithParamInterface<TypedBurst> {
 protected:
  void TearDown() override {
    if (!layouts_changed_) return;
    test::TestDisplay display;
    test::choose_keyboard_layout(display.get(), 0);
    EXPECT_TRUE(test::use_keyboard_layouts("us"));
  }
  bool layouts_changed_ = false;
};

TEST_P(TypedBurstTest, EveryKeyLandsInTheFieldItWasTypedInBeforeTheClick) {
  const TypedBurst& burst = GetParam();
  int group = 0;
  if (std::string(burst.layouts) != "us") {
    ASSERT_TRUE(test::use_keyboard_layouts(burst.layouts, burst.variants));
    layouts_changed_ = true;
    group = static_cast<int>(std::count(burst.layouts, burst.layouts + std::strlen(burst.layouts), ','));
  }
  // Opened after the layouts changed: a connection reads the keyboard's map once.
  test::TestDisplay display;
  ASSERT_TRUE(display);
  Display* x = display.get();
  XSetInputFocus(x, test::x11_window_id("main"), RevertToParent, CurrentTime);
  XSync(x, False);
  auto second = two_fields();
  ASSERT_TRUE(second) << second.error();

  ASSERT_TRUE(test::choose_keyboard_layout(x, group));
  ASSERT_TRUE(burst.keys.empty() ? test::press_text_keys(x, burst.text) : test::press_keysyms(x, burst.keys))
      << "the layout has no key for a character of " << burst.what;
  click_at(x, *second);
  ASSERT_TRUE(test::choose_keyboard_layout(x, 0));
  XSync(x, False);

  auto fields = type_into_second(x, " then tea");
  ASSERT_TRUE(fields.has_value()) << fields.error() << "; the fields hold " << now_in_fields();
  EXPECT_EQ(*fields, Json::array({burst.kept, " then tea"})) << burst.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedBurstTest,
    ::testing::Values(TypedBurst{"Ascii",
                                 "ASCII",
                                 "us",
                                 "",
                                 {},
                                 "Plan my morning in three steps, then go!",
                                 "Plan my morning in three steps, then go!"},
                      TypedBurst{"Persian",
                                 "Persian through a Persian layout",
                                 "us,ir",
                                 "",
                                 {},
                                 "برنامه صبح من را در سه گام بچین و بعد چای",
                                 "برنامه صبح من را در سه گام بچین و بعد چای"},
                      // Each dead key is taken by the window's input method and makes no letter itself.
                      TypedBurst{"DeadKeys",
                                 "dead keys of an international layout",
                                 "us,us",
                                 ",intl",
                                 {XK_dead_acute, XK_e, XK_n, XK_dead_grave, XK_a, XK_space, XK_dead_diaeresis, XK_u},
                                 "",
                                 "énà ü"}),
    [](const ::testing::TestParamInfo<TypedBurst>& info) { return std::string(info.param.name); });

// A key held down repeats at the server's pace; the click after its release waits for every repeat.
TEST_F(WebKitWindow, AClickAfterAHeldKeyWaitsForItsRepeats) {
  test::TestDisplay display;
  ASSERT_TRUE(display);
  Display* x = display.get();
  XSetInputFocus(x, test::x11_window_id("main"), RevertToParent, CurrentTime);
  XAutoRepeatOn(x);
  XSync(x, False);
  auto second = two_fields();
  ASSERT_TRUE(second) << second.error();
  const KeyCode held = XKeysymToKeycode(x, XK_x);
  XTestFakeKeyEvent(x, held, True, 0);
  XSync(x, False);
  // Held until the page has had a few of its repeats.
  auto repeated = script(
      "await new Promise((resolve) => { window.onKey = () => window.repeats >= 5 && resolve(); window.onKey(); });"
      "return true;");
  XTestFakeKeyEvent(x, held, False, 0);
  ASSERT_TRUE(repeated.has_value()) << repeated.error();
  click_at(x, *second);
  XSync(x, False);

  auto fields = type_into_second(x, " then tea");
  ASSERT_TRUE(fields.has_value()) << fields.error() << "; the fields hold " << now_in_fields();
  const std::string first = (*fields)[0];
  EXPECT_GE(first.size(), 6u);
  EXPECT_EQ(first.find_first_not_of('x'), std::string::npos) << first;
  EXPECT_EQ((*fields)[1], " then tea");
}

TEST_F(WebKitWindow, FetchToANetworkAddressIsBlockedByThePolicy) {
  CountingServer server;
  auto outcome = script("try { await fetch('" + server.url("/data") +
                        "'); return 'fetched'; } catch (error) { return 'blocked'; }");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "blocked");
  EXPECT_EQ(server.hits(), 0);
}

TEST_F(WebKitWindow, DataImageRendersAndRemoteImageDoesNot) {
  CountingServer server;
  const std::string load_image = R"(
      const load = (src) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve({ loaded: true, width: image.naturalWidth });
        image.onerror = () => resolve({ loaded: false, width: 0 });
        image.src = src;
      });)";
  auto images = script(load_image + R"(
      return {
        data: await load('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGNg+M/A8J+BgYEBABrvAv7IbhNJAAAAAElFTkSuQmCC'),
        remote: await load(')" +
                       server.url("/pixel.png") + R"('),
      };)");
  ASSERT_TRUE(images.has_value()) << images.error();
  EXPECT_EQ((*images)["data"]["loaded"], true) << *images;
  EXPECT_EQ((*images)["data"]["width"], 2);
  EXPECT_EQ((*images)["remote"]["loaded"], false);
  EXPECT_EQ(server.hits(), 0);
}

TEST_F(WebKitWindow, CommandRoundTripsResolveAndReject) {
  auto answers = script(R"(
      const shell = window.__DORV_SHELL__;
      const settle = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err }));
      return {
        echo: await settle(shell.invoke('echo', { list: [1, 'x', null], nested: { a: true } })),
        failure: await settle(shell.invoke('fail', {})),
        unknown: await settle(shell.invoke('no_such_command', {})),
        version: await settle(shell.invoke('shell:app.version', {})),
        moveWindow: await settle(shell.invoke('shell:window.set_position', { x: 300, y: 300 })),
      };)");
  ASSERT_TRUE(answers.has_value()) << answers.error();
  EXPECT_EQ((*answers)["echo"]["ok"], (Json{{"list", {1, "x", nullptr}}, {"nested", {{"a", true}}}}));
  EXPECT_EQ((*answers)["failure"]["err"], "It failed.");
  EXPECT_EQ((*answers)["unknown"]["err"], "Command no_such_command not found");
  EXPECT_EQ((*answers)["version"]["ok"], "0.10.19");
  ASSERT_TRUE((*answers)["moveWindow"].contains("err")) << *answers;
  EXPECT_EQ(app_->window("main")->outer_position().value(), (PhysicalPosition{0, 0}));
}

// The handler reads whatever the page posts as the bridge's JSON text: malformed text is refused with
// its reason, and the channel goes on working.
TEST_F(WebKitWindow, TextPostedStraightToTheHandlerIsReadAsCommandsAndMalformedTextIsRefused) {
  auto answers = script(R"(
      const channel = window.webkit.messageHandlers.dorv;
      // The answer comes back as the text of the promise's rejection (WebKit's plain-text reply).
      const raw = (message) => channel.postMessage(message).then((value) => ({ value }), (error) => JSON.parse(error.message));
      return {
        notJson: await raw('not json'),
        noCommand: await raw(JSON.stringify({ args: {} })),
        notText: await raw({ cmd: 'echo' }),
        wellFormed: await raw(JSON.stringify({ cmd: 'echo', args: { straight: true } })),
        afterwards: await window.__DORV_SHELL__.invoke('echo', { still: 'works' }),
      };)");
  ASSERT_TRUE(answers.has_value()) << answers.error();
  EXPECT_EQ((*answers)["notJson"], (Json{{"err", "Malformed command message: not a JSON object"}})) << *answers;
  EXPECT_EQ((*answers)["noCommand"], (Json{{"err", "Malformed command message: no command name"}})) << *answers;
  EXPECT_EQ((*answers)["notText"], (Json{{"err", "Malformed command message: not a JSON object"}})) << *answers;
  EXPECT_EQ((*answers)["wellFormed"], (Json{{"ok", {{"straight", true}}}})) << *answers;
  EXPECT_EQ((*answers)["afterwards"], (Json{{"still", "works"}}));
}

// Every answer, a success too, reaches the page as the message of a rejected promise: the shape
// the bridge reads. WebKit does not document it, so a WebKit that resolves instead, or hands over
// something other than an Error whose message is the text sent, fails here.
TEST_F(WebKitWindow, AnswersComeBackAsTheTextOfARejection) {
  auto shape = script(R"(
      const channel = window.webkit.messageHandlers.dorv;
      const seen = (text) => channel.postMessage(text).then(
          (value) => ({ resolved: true, value }),
          (error) => ({
            resolved: false,
            error: error instanceof Error,
            domException: error instanceof DOMException,
            message: error.message,
          }));
      return {
        success: await seen(JSON.stringify({ cmd: 'echo', args: { text: 'a \u00e9 \u2028 "quoted"' } })),
        failure: await seen(JSON.stringify({ cmd: 'fail', args: {} })),
      };)");
  ASSERT_TRUE(shape.has_value()) << shape.error();
  for (const auto& [which, text] :
       {std::pair{"success", to_json_text(Json{{"ok", {{"text", "a \u00e9 \u2028 \"quoted\""}}}})},
        std::pair{"failure", to_json_text(Json{{"err", "It failed."}})}}) {
    SCOPED_TRACE(which);
    const Json& seen = (*shape)[which];
    EXPECT_EQ(seen["resolved"], false) << seen;
    EXPECT_EQ(seen["error"], true) << seen;
    EXPECT_EQ(seen["message"], text) << seen;
  }
}

// Arguments nested deeper than a message may be are refused as the message is read, by name.
TEST_F(WebKitWindow, DeeplyNestedArgumentsAreRefusedNamingTheCommand) {
  auto answer = script(R"(
      let deep = [];
      for (let i = 0; i < 1000; i++) deep = [deep];
      try {
        return { ok: await window.__DORV_SHELL__.invoke('echo', { deep }) };
      } catch (error) {
        return { err: error };
      })");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["err"], too_deep_message("echo"));
}

TEST_F(WebKitWindow, EventsReachTheListenerUntilUnlisten) {
  auto listened = script(R"(
      window.received = [];
      const shell = window.__DORV_SHELL__;
      const handler = shell.transformCallback((message) => {
        window.received.push(message.payload);
        if (window.arrived) window.arrived();
      });
      window.eventId = await shell.invoke('shell:event.listen', { event: 'dorv-progress', handler });
      return window.eventId;)");
  ASSERT_TRUE(listened.has_value()) << listened.error();

  ASSERT_TRUE(app_->emit("dorv-progress", Json{{"taskId", "t1"}, {"step", 1}}));
  auto first = script(R"(
      if (window.received.length === 0) await new Promise((resolve) => { window.arrived = resolve; });
      return window.received;)");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, Json::array({Json{{"taskId", "t1"}, {"step", 1}}}));

  // A second listener, taken after the first let go, hears the next event: once it has, the first
  // would have heard it too.
  ASSERT_TRUE(script(R"(
      const shell = window.__DORV_SHELL__;
      await shell.invoke('shell:event.unlisten', { event: 'dorv-progress', eventId: window.eventId });
      window.heardLater = new Promise((resolve) => {
        const later = shell.transformCallback((message) => resolve(message.payload));
        window.laterId = shell.invoke('shell:event.listen', { event: 'dorv-progress', handler: later });
      });
      return await window.laterId;)")
                  .has_value());
  ASSERT_TRUE(app_->emit("dorv-progress", Json{{"taskId", "t1"}, {"step", 2}}));
  auto later = script("return await window.heardLater;");
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(*later, (Json{{"taskId", "t1"}, {"step", 2}}));
  auto after = script("return window.received;");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), 1u) << *after;
}

TEST_F(WebKitWindow, NavigationAwayAndNewWindowsAreRefused) {
  CountingServer server;
  const std::string away = server.url("/elsewhere");
  const std::string popup = server.url("/popup");
  ASSERT_TRUE(script("window.open('" + popup + "'); location.href = '" + away + "'; return true;").has_value());
  test::pump_main_loop_for(std::chrono::milliseconds(500));
  auto still = script("return location.href;");
  ASSERT_TRUE(still.has_value()) << still.error();
  EXPECT_EQ(*still, "dorv://localhost/index.html");
  EXPECT_EQ(server.hits(), 0);
}

TEST_F(WebKitWindow, WindowIsFramelessPanelSizedAtTheOrigin) {
  auto window = app_->window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->is_decorated());
  EXPECT_FALSE(window->is_resizable());
  EXPECT_EQ(window->title(), "Dorv");
  EXPECT_EQ(window->inner_size(), (PhysicalSize{520, 120}));

  // Ask X itself where the window is, as any other client sees it.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window xid = test::x11_window_id("main");
  ASSERT_NE(xid, 0u);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, xid, &attributes));
  int root_x = -1;
  int root_y = -1;
  ::Window child = 0;
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &root_x, &root_y, &child);
  EXPECT_EQ(attributes.width, 520);
  EXPECT_EQ(attributes.height, 120);
  EXPECT_EQ(root_x, 0);
  EXPECT_EQ(root_y, 0);
  XCloseDisplay(display);
}

// Distinct colours in the screen's top-left 520×120, as any other X client sees them.
std::size_t colours_on_screen() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 520, 120, AllPlanes, ZPixmap);
  std::set<unsigned long> colours;
  if (image) {
    for (int y = 0; y < image->height; y += 2) {
      for (int x = 0; x < image->width; x += 2) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colours.size();
}

// What the desktop agent asks of the panel: its X11 id, off the screen and back, and letting clicks
// through to the window below (an empty input shape).
TEST_F(WebKitWindow, HidesShowsAndLetsThePointerThrough) {
  auto window = app_->window("main");
  ASSERT_TRUE(window);
  const auto id = window->x11_window_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, test::x11_window_id("main"));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto viewable = [&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, *id, &attributes) && attributes.map_state == IsViewable;
  };
  auto input_rectangles = [&] {
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, *id, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
  };

  ASSERT_TRUE(window->hide().has_value());
  EXPECT_FALSE(viewable()) << "off the screen once hide() returns";
  EXPECT_FALSE(window->is_visible());
  ASSERT_TRUE(window->show().has_value());
  EXPECT_TRUE(test::pump_main_loop_until(viewable, std::chrono::seconds(5)));

  ASSERT_TRUE(window->set_ignore_cursor_events(true).has_value());
  EXPECT_TRUE(test::pump_main_loop_until([&] { return input_rectangles() == 0; }, std::chrono::seconds(2)));
  ASSERT_TRUE(window->set_ignore_cursor_events(false).has_value());
  EXPECT_TRUE(test::pump_main_loop_until([&] { return input_rectangles() > 0; }, std::chrono::seconds(2)));
  XCloseDisplay(display);
}

TEST_F(WebKitWindow, ScreenshotOfTheWindowIsNotBlank) {
  // The first frame may reach the X server a moment after the page said it was ready.
  std::size_t colours = 0;
  test::pump_main_loop_until([&] { return (colours = colours_on_screen()) >= 3; }, std::chrono::seconds(10));
  // The fixture paints a green page with a yellow panel and dark text: far more than one colour.
  EXPECT_GE(colours, 3u);
}

}  // namespace
}  // namespace dorv::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
