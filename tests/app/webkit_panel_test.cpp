// The panel commands in the real window, under the test session's X display and window manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "app/agent_hands.h"
#include "app/runtime.h"
#include "app/startup.h"
#include "config/app_context.h"
#include "embedded_assets.h"
#include "shell/webkit/webkit_backend.h"
#include "support/temp_folder.h"
#include "support/webkit_page.h"

// Xlib's macros (Status, Bool) clash with our names: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#undef Status

namespace dorv {
namespace {

// One program and one real window serve the whole suite, so everything is static and a test finds
// the window as the one before left it. The tests therefore set the size or read the position they
// depend on.
class WebKitPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display nothing is created and the pointers stay null; SetUp then skips each test.
    if (!std::getenv("DISPLAY")) return;
    folder_ = new test::TempFolder("dorv-webkit-panel");
    auto backend = shell::create_webkit_backend({.thread_check = shell::ThreadCheck::Stop});
    ASSERT_TRUE(backend.has_value()) << backend.error();
    StartupOptions options;
    options.app_data_dir = folder_->path();
    shell::Builder builder;
    configure_builder(builder, options);
    auto context = config::generate_context(config::embedded_assets());
    ASSERT_TRUE(context.has_value());
    auto built = builder.build(std::move(*context), std::move(*backend));
    ASSERT_TRUE(built.has_value()) << built.error();
    // Takes the app out of its owning pointer, so TearDownTestSuite has to delete it.
    app_ = built->release();
    ASSERT_TRUE(setup_app(*app_, options));
    // The callback is registered before the main loop is pumped, so the page cannot become ready
    // unnoticed. The tests call commands from inside the page and need it loaded.
    app_->on_page_ready([](const std::string&) { ready_ = true; });
    ASSERT_TRUE(test::pump_main_loop_until([] { return ready_.load(); }, std::chrono::seconds(30)));
    // A connection of the test's own, separate from GTK's, so the checks see the window as another
    // program would.
    display_ = XOpenDisplay(nullptr);
  }
  static void TearDownTestSuite() {
    // The checks matter after a skipped or failed set-up: XCloseDisplay needs a real connection,
    // while deleting a null pointer does nothing. The app goes before the folder that holds its
    // data.
    if (display_) XCloseDisplay(display_);
    delete app_;
    delete folder_;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    // A failed assertion in the suite's set-up does not stop the tests from running, so a missing
    // app is caught here before a test uses it.
    ASSERT_NE(app_, nullptr);
  }

  static Result<Json> invoke(const std::string& command, const Json& args) {
    // The arguments are pasted in as JSON, which is also a valid JavaScript expression. The
    // command name goes in unescaped, so it must not contain a quote. The script awaits the
    // promise, so the result is the command's answer.
    return test::run_page_script("main",
                                 "return await window.__DORV_SHELL__.invoke('" + command + "', " + args.dump() + ");");
  }

  struct Geometry {
    int x, y, width, height;
  };
  // Where X itself has the window, as every other client sees it.
  static Geometry geometry() {
    const ::Window xid = test::x11_window_id("main");
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, xid, &attributes);
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // A window manager may put the window inside a frame, and the attributes' x and y are then
    // relative to that frame. Translating the window's own corner 0,0 to the root gives its place
    // on the screen.
    XTranslateCoordinates(display_, xid, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }
  // Resizes and moves pass through the X server and the window manager and arrive later, so the
  // geometry is read again and again while the main loop runs. It gives up with false after 10
  // seconds.
  static bool settle_until(const std::function<bool(const Geometry&)>& done) {
    return test::pump_main_loop_until([&] { return done(geometry()); }, std::chrono::seconds(10));
  }

  static inline test::TempFolder* folder_ = nullptr;
  static inline shell::App* app_ = nullptr;
  static inline std::atomic<bool> ready_ = false;
  static inline Display* display_ = nullptr;
};

TEST_F(WebKitPanel, ResizePanelDocksTheWindowAndAMoveOffTheEdgeIsUndone) {
  // A null height counts as none, so the dock gets its default of 110.
  auto docked = invoke("resize_panel", {{"open", false}, {"chat", false}, {"height", nullptr}});
  ASSERT_TRUE(docked.has_value()) << docked.error();
  EXPECT_TRUE(settle_until([](const Geometry& g) { return g.width == 520 && g.height == 110 && g.y == 0; }))
      << "at " << geometry().x << "," << geometry().y << " size " << geometry().width << "x" << geometry().height
      << " (the window reports " << app_->window("main")->inner_size().width << "x"
      << app_->window("main")->inner_size().height << ")";

  auto opened = invoke("resize_panel", {{"open", true}, {"chat", false}, {"height", 200}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(settle_until([](const Geometry& g) { return g.width == 920 && g.height == 820; }));

  // Another client (as the user's drag would) moves the window down and right.
  XMoveWindow(display_, test::x11_window_id("main"), 300, 400);
  // Xlib buffers requests; this sends the move now and not with the next call that needs an
  // answer.
  XFlush(display_);
  // Waiting for x 300 as well as y 0 keeps the check from passing on the docked position the
  // window had before the move. The listener must correct only y.
  EXPECT_TRUE(settle_until([](const Geometry& g) { return g.y == 0 && g.x == 300; }))
      << "at " << geometry().x << "," << geometry().y;
}

TEST_F(WebKitPanel, CursorPositionFollowsThePointer) {
  const Geometry window = geometry();
  // The offsets are added to the window's place on the screen, while the command answers relative
  // to the window, so 150 and 40 should come back. A screen of -1 means the one the pointer is on.
  XTestFakeMotionEvent(display_, -1, window.x + 150, window.y + 40, CurrentTime);
  // Waits until the server has handled the motion, so the first question already finds the pointer
  // moved.
  XSync(display_, False);
  std::optional<Json> position;
  test::pump_main_loop_until(
      [&] {
        auto answer = invoke("cursor_position", Json::object());
        // An answer with another x is dropped and asked for again, so y is only judged once the
        // new position has arrived.
        if (answer && answer->is_object() && (*answer)["x"] == 150.0) position = *answer;
        return position.has_value();
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ((*position)["y"], 40.0);
}

// The agent's worker threads move the real panel aside through its own GTK thread.
TEST_F(WebKitPanel, TheAgentsHandsHideShowAndPassThroughFromAWorkerThread) {
  std::shared_ptr<AgentHands> hands = agent_hands_of(*app_);
  ASSERT_NE(hands, nullptr);
  const ::Window xid = test::x11_window_id("main");
  // Runs a call on another thread while this one keeps the main loop turning. The panel's calls
  // are carried out on the GTK thread, which is this one, so simply waiting for the result would
  // block both sides for good.
  auto from_worker = [](auto call) {
    auto answer = std::async(std::launch::async, std::move(call));
    EXPECT_TRUE(test::pump_main_loop_until(
        [&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(10)))
        << "the worker hung";
    return answer.get();
  };
  auto viewable = [xid] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, xid, &attributes);
    return attributes.map_state == IsViewable;
  };
  // Counts the rectangles in which the window takes pointer input. Zero means that clicks go
  // through to whatever lies beneath. Xlib allocates the list, so it is freed here.
  auto input_rectangles = [xid] {
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_, xid, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count;
  };

  Result<DesktopHands*> made = from_worker([&] { return hands->hands(); });
  ASSERT_TRUE(made) << made.error();
  // The panel's own window has to be listed as the program's own, and as the only one, so that the
  // agent does not act on it.
  EXPECT_EQ((*made)->own.windows, std::vector<platform::WindowId>{xid}) << "the panel could be taken for a target";

  ShellPanelWindow& panel = hands->panel();
  Status hidden = from_worker([&] { return panel.hide(); });
  ASSERT_TRUE(hidden) << hidden.error();
  // Checked at once and without pumping: hide must have taken effect by the time it returns. After
  // show the test waits instead, since the window may appear later.
  EXPECT_FALSE(viewable());
  Status passing = from_worker([&] { return panel.set_pass_through(true); });
  ASSERT_TRUE(passing) << passing.error();
  EXPECT_EQ(input_rectangles(), 0);
  from_worker([&] {
    panel.show();
    return 0;
  });
  EXPECT_TRUE(test::pump_main_loop_until(viewable, std::chrono::seconds(10)));
  Status taking = from_worker([&] { return panel.set_pass_through(false); });
  ASSERT_TRUE(taking) << taking.error();
  // Turning pass-through off has to restore an input area, or the visible panel could no longer be
  // clicked.
  EXPECT_GT(input_rectangles(), 0);
}

}  // namespace
}  // namespace dorv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The result becomes the exit code, so a failed test makes the program fail.
  return RUN_ALL_TESTS();
}
