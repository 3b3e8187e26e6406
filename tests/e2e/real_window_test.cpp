// The real program in its real window, driven through WebKitWebDriver as a person would use it,
// against the fake providers; the window is checked from outside over X11.
#include <gtest/gtest.h>

#include <memory>

#include "e2e/real_program_suite.h"
#include "support/fake_https_server.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class RealWindow : public RealProgramSuite<RealWindow> {
 public:
  static std::filesystem::path output() { return DORV_E2E_OUTPUT; }
};

TEST_F(RealWindow, PageRendersInItsFontsWithNoConsoleOrPolicyError) {
  // The brand mark stands in the full panel and in the dock alike.
  auto mark = page().wait_for_element(".brand-mark");
  ASSERT_TRUE(mark) << mark.error();
  auto loaded = page().wait_for(
      "const families = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family);"
      "return families.some((f) => f.includes('Manrope')) && families.some((f) => f.includes('DM Sans'))"
      " && families;");
  EXPECT_TRUE(loaded) << "the page's own fonts did not load: " << loaded.error();
  // From the X server, as a person sees it (WebDriver's own snapshot never answers with the
  // shared-memory renderer the program chooses), once the window has the full panel's size: the
  // page asks for it only after its first render.
  EXPECT_TRUE(program_->wait_for_window([](const ClientWindow& w) { return w.width == 920 && w.height == 820; }))
      << "the window never took the full panel's size";
  auto laid_out = page().wait_for("return innerWidth === 920 && innerHeight === 820;");
  EXPECT_TRUE(laid_out) << "the page was not laid out at the full panel's size";
  ASSERT_TRUE(program_->hide_pets());
  auto saved = program_->save_settled_screen(program_->output() / "panel.png");
  ASSERT_TRUE(saved) << saved.error();
  auto secure = page().execute("return window.isSecureContext && typeof crypto.randomUUID === 'function';");
  EXPECT_EQ(secure.value_or(false), true);
  // The companion's scene needs WebGL 2 from whichever renderer the program chose.
  auto webgl = page().execute("return !!document.createElement('canvas').getContext('webgl2');");
  EXPECT_EQ(webgl.value_or(false), true) << "no WebGL 2 in the page";
  EXPECT_EQ(joined(program_->console_problems()), "");
}

// What the content policy holds back, tried against a loopback server that records any request
// that gets through.
TEST_F(RealWindow, PolicyKeepsThePageOffTheNetworkButShowsDataImages) {
  FakeHttpsServer outside{PlainHttp{}};
  outside.route("GET", "/.*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  const std::string address = "http://127.0.0.1:" + std::to_string(outside.port());
  auto tried = page().execute(R"JS(
    const [address] = arguments;
    const load = (src) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('refused');
      image.src = src;
    });
    const fetched = await fetch(address + '/data').then(() => 'fetched', () => 'refused');
    const remote = await load(address + '/pixel.png');
    const inline = await load('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==');
    return {fetched, remote, inline};
  )JS",
                              Json::array({address}));
  ASSERT_TRUE(tried) << tried.error();
  EXPECT_EQ((*tried)["fetched"], "refused") << "a fetch to the network went out";
  EXPECT_EQ((*tried)["remote"], "refused") << "an image from the network was shown";
  EXPECT_EQ((*tried)["inline"], "loaded") << "an image from a data address was not shown";
  EXPECT_EQ(outside.request_count(), 0u);
}

TEST_F(RealWindow, TheViewDoesNotLeaveTheProgramsOwnPages) {
  FakeHttpsServer outside{PlainHttp{}};
  outside.route("GET", "/.*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<p>outside</p>", "text/html");
  });
  (void)page().navigate("http://127.0.0.1:" + std::to_string(outside.port()) + "/");
  auto url = page().url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->starts_with("dorv://localhost/")) << *url;
  EXPECT_EQ(outside.request_count(), 0u);
  auto name = page().find(".brand-mark");
  EXPECT_TRUE(name) << "the program's page is no longer shown";
}

TEST_F(RealWindow, WindowFollowsResizePanel) {
  struct Case {
    const char* what;
    Json args;
    int width;
    int height;
  };
  const Case cases[] = {
      {"the full panel", {{"open", true}, {"chat", false}, {"height", nullptr}}, 920, 820},
      {"the dock at its measured height", {{"open", false}, {"chat", false}, {"height", 200}}, 520, 200},
      {"the dock with its chat", {{"open", false}, {"chat", true}, {"height", nullptr}}, 520, 420},
      {"the bare dock", {{"open", false}, {"chat", false}, {"height", nullptr}}, 520, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = invoke("resize_panel", c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"ok", nullptr}}));
    EXPECT_TRUE(program_->wait_for_window([&](const ClientWindow& w) {
      return w.width == c.width && w.height == c.height && w.y == 0;
    })) << "X has the window at "
        << program_->window().value_or(ClientWindow{}).x << "," << program_->window().value_or(ClientWindow{}).y
        << " size " << program_->window().value_or(ClientWindow{}).width << "x"
        << program_->window().value_or(ClientWindow{}).height;
  }
}

// Every frame of the page reaches the same message channel, so no frame may hold anything but what
// the page itself wrote: the page's policy lets no frame load a page, the application's own or any
// other, and only the top frame has the bridge.
TEST_F(RealWindow, NoFrameOfThePageLoadsAPage) {
  auto framed = page().execute(R"JS(
    const load = (src) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = src;
      const done = () => {
        let text = null;
        try { text = frame.contentDocument ? frame.contentDocument.documentElement.outerHTML : null; } catch (e) {}
        const bridge = frame.contentWindow ? frame.contentWindow.__DORV_SHELL__ !== undefined : false;
        frame.remove();
        resolve({text, bridge});
      };
      frame.addEventListener('load', done, {once: true});
      frame.addEventListener('error', done, {once: true});
      document.body.appendChild(frame);
    });
    return {own: await load('dorv://localhost/index.html'), other: await load('https://example.com/')};
  )JS");
  ASSERT_TRUE(framed) << framed.error();
  for (const char* key : {"own", "other"}) {
    const Json& frame = (*framed)[key];
    EXPECT_EQ(frame["bridge"], false) << key << ": " << *framed;
    const std::string text = frame["text"].is_string() ? frame["text"].get<std::string>() : "";
    EXPECT_EQ(text.find("<script"), std::string::npos) << key << " loaded a page: " << text;
  }
}

}  // namespace
}  // namespace dorv::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
