/*
 * Checks the path from screen pixels to a ScreenCapture: area limits, channel order, scaling, the
 * signature, the choice of monitor, and hiding the panel around a capture. Plain tests use fakes
 * for the grabber and the desktop. The X11CaptureTest cases cover a real display with windows of
 * known colours and compare the decoded picture with them. The capture worker is tested for its
 * order: hide, wait, capture, show again, with its callbacks supplied by each test.
 */
#include "agent/screen_capture.h"

#include <gtest/gtest.h>

#include "agent/capture_worker.h"
#include "agent/cursor_note.h"
#include "agent/screen_signature.h"
#include "common/base64.h"
#include "support/fake_desktop_windows.h"
#include "support/fake_screen_grabber.h"
#include "support/fixture_window.h"
#include "support/png_fixture.h"
#include "support/x11_test_display.h"
#include "support/x11_windows.h"

namespace dorv {
namespace {

using platform::ScreenRect;

// The expectations here record a failure without stopping, so an unreadable picture falls back to
// an empty one instead of dereferencing nothing.
test::DecodedPng picture_of(const ScreenCapture& capture) {
  auto png = base64_decode(capture.image_base64);
  EXPECT_TRUE(png.has_value());
  auto decoded = test::decode_png_rgba(png.value_or(std::vector<std::uint8_t>{}));
  EXPECT_TRUE(decoded.has_value());
  return decoded.value_or(test::DecodedPng{});
}

// Every pixel of the picture, and every signature pixel, is this colour.
void expect_all(const ScreenCapture& capture, std::array<std::uint8_t, 3> rgb) {
  const test::DecodedPng picture = picture_of(capture);
  // The sizes are compared before the loops, because an empty decoded picture has no pixels and
  // the loops would pass without checking any.
  ASSERT_EQ(picture.width, capture.image_width);
  ASSERT_EQ(picture.height, capture.image_height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.pixel(x, y);
      // Widened to int so that a failure prints numbers and not characters. A fatal assertion in a
      // helper leaves only the helper, and the calling test goes on.
      ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{rgb[0], rgb[1], rgb[2], 255}))
          << "picture pixel " << x << ", " << y;
    }
  }
  ASSERT_EQ(capture.signature.size(), kSignatureBytes);
  // The signature holds four bytes per pixel, red first, so i / 4 in the message is the pixel's
  // index.
  for (std::size_t i = 0; i < kSignatureBytes; i += 4) {
    ASSERT_EQ((std::array<int, 4>{capture.signature[i], capture.signature[i + 1], capture.signature[i + 2],
                                  capture.signature[i + 3]}),
              (std::array<int, 4>{rgb[0], rgb[1], rgb[2], 255}))
        << "signature pixel " << i / 4;
  }
}

TEST(CaptureScreen, RefusesUnsupportedAreasBeforeTouchingTheScreen) {
  struct Case {
    std::uint32_t width, height;
  };
  // One zero and one oversized value for each side, with the other side at 100, so that each
  // refusal has a single cause.
  for (const Case& c : std::vector<Case>{{0, 100}, {100, 0}, {7681, 100}, {100, 4321}}) {
    test::FakeScreenGrabber grabber;
    auto capture = capture_screen(grabber, 0, 0, 0, c.width, c.height);
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error(), "Screen size is unsupported.");
    // An empty request list shows that the size was refused before anything was grabbed.
    EXPECT_TRUE(grabber.requests.empty()) << c.width << " x " << c.height;
  }
}

TEST(CaptureScreen, PassesTheGrabbersRefusalOn) {
  test::FakeScreenGrabber grabber;
  grabber.refusal = "Could not read screen pixels.";
  auto capture = capture_screen(grabber, 0, 0, 0, 800, 600);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error(), "Could not read screen pixels.");
}

TEST(CaptureScreen, TurnsBgrxIntoRgbaAndKeepsTheArea) {
  test::FakeScreenGrabber grabber;
  // Three different values, so swapped channels show: leaving blue first would give 30, 20, 10
  // instead of 10, 20, 30.
  grabber.blue = 30;
  grabber.green = 20;
  grabber.red = 10;
  // The left edge is negative, as for a monitor to the left of the origin. The picture is scaled
  // by 1600 / 2560 = 0.625, so the height of 1600 becomes 1000, while the area keeps its unscaled
  // size.
  auto capture = capture_screen(grabber, 77, -1920, 5, 2560, 1600);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  EXPECT_EQ(capture->target_window, 77u);
  EXPECT_EQ(capture->area_left, -1920);
  EXPECT_EQ(capture->area_top, 5);
  EXPECT_EQ(capture->area_width, 2560u);
  EXPECT_EQ(capture->area_height, 1600u);
  EXPECT_EQ(capture->image_width, 1600u);
  EXPECT_EQ(capture->image_height, 1000u);
  expect_all(*capture, {10, 20, 30});
}

TEST(CaptureTargetScreen, TakesTheMonitorOfTheActiveWindowOrWithNoneTheDesktopUnderThePointer) {
  test::FakeScreenGrabber grabber;
  test::FakeDesktopWindows desktop;
  // The bare desktop has the focus: its monitor, where the pointer is; the whole screen when the
  // pointer cannot be read.
  desktop.monitor = ScreenRect{1920, 0, 1280, 1024};
  desktop.pointer = platform::ScreenPoint{2000, 10};
  auto bare = capture_target_screen(grabber, desktop);
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // Window 0 stands for the bare desktop: no window is active at this point.
  EXPECT_EQ(bare->target_window, 0u);
  EXPECT_EQ(bare->area_left, 1920);
  EXPECT_EQ(bare->area_width, 1280u);
  // The monitor's rectangle is still set, yet without a pointer it is not used and the area falls
  // back to the whole screen at 0.
  desktop.pointer.reset();
  auto no_pointer = capture_target_screen(grabber, desktop);
  ASSERT_TRUE(no_pointer.has_value()) << no_pointer.error();
  EXPECT_EQ(no_pointer->area_left, 0);
  EXPECT_EQ(no_pointer->area_width, 1920u);

  // The pointer is still unset from the step before, so the area at 1920 can only come from the
  // monitor of window 9.
  desktop.active = 9;
  desktop.monitor = ScreenRect{1920, 0, 1280, 1024};
  auto on_monitor = capture_target_screen(grabber, desktop);
  ASSERT_TRUE(on_monitor.has_value()) << on_monitor.error();
  EXPECT_EQ(on_monitor->target_window, 9u);
  EXPECT_EQ(on_monitor->area_left, 1920);
  EXPECT_EQ(on_monitor->area_width, 1280u);

  // A monitor too large to capture, or none at all: the display's whole screen instead.
  for (std::optional<ScreenRect> monitor : {std::optional(ScreenRect{0, 0, 7681, 1000}), std::optional<ScreenRect>()}) {
    desktop.monitor = monitor;
    // Cleared for each round, so the single request counted below shows that the 7681-pixel
    // monitor was never tried on the grabber first.
    grabber.requests.clear();
    auto fallen_back = capture_target_screen(grabber, desktop);
    ASSERT_TRUE(fallen_back.has_value()) << fallen_back.error();
    ASSERT_EQ(grabber.requests.size(), 1u);
    EXPECT_EQ(grabber.requests[0].left, 0);
    EXPECT_EQ(grabber.requests[0].width, 1920u);
    EXPECT_EQ(grabber.requests[0].height, 1080u);
  }
}

// The real screen of the session (Xvfb, 1920 × 1080), covered by fixture windows of known colours.
class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, because the grabber below cannot be opened without a display.
    SKIP_WITHOUT_X_DISPLAY();
    auto grabber = platform::open_x11_screen_grabber();
    ASSERT_TRUE(grabber.has_value()) << grabber.error();
    grabber_ = std::move(*grabber);
  }
  // The window lives only as long as the returned pointer, so a test must hold on to it until its
  // capture is done.
  std::unique_ptr<test::FixtureWindow> cover(const std::string& colour, const std::string& split = "") {
    test::FixtureWindowOptions options;
    options.colour = colour;
    options.split_colour = split;
    options.geometry = "1920x1080+0+0";
    // The window manager leaves such a window alone, so it gets no frame and fills the screen
    // exactly as the geometry says.
    options.override_redirect = true;
    // Ready once mapped: the server paints a window's background as it maps it, and the fixture its
    // split half before it says so.
    return test::FixtureWindow::start(options);
  }
  std::unique_ptr<platform::ScreenGrabber> grabber_;
};

TEST_F(X11CaptureTest, ASolidScreenGivesASolidPictureAndSignature) {
  auto screen = cover("336699");
  ASSERT_TRUE(screen);
  auto capture = capture_screen(*grabber_, 0, 0, 0, 1920, 1080);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  // The scale is 1600 / 1920, or 5/6, which turns the height of 1080 into 900.
  EXPECT_EQ(capture->image_width, 1600u);
  EXPECT_EQ(capture->image_height, 900u);
  expect_all(*capture, {0x33, 0x66, 0x99});
}

TEST_F(X11CaptureTest, AHalfSplitScreenGivesTheHandComputedSignature) {
  auto screen = cover("204060", "e0c0a0");
  ASSERT_TRUE(screen);
  auto capture = capture_screen(*grabber_, 0, 0, 0, 1920, 1080);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  for (std::uint32_t row = 0; row < kSignatureHeight; ++row) {
    for (std::uint32_t column = 0; column < kSignatureWidth; ++column) {
      std::array<int, 3> expected{};
      // The colours meet between columns 15 and 16, and scaling mixes one eighth of the far colour
      // into each of these. For red, 0x20 is 32 and 0xe0 is 224, a difference of 192, so column 15
      // has 32 + 24 = 56 and column 16 has 224 - 24 = 200. The other columns keep their side's
      // pure colour.
      if (column < 15)
        expected = {0x20, 0x40, 0x60};
      else if (column == 15)
        expected = {56, 80, 104};
      else if (column == 16)
        expected = {200, 176, 152};
      else
        expected = {0xe0, 0xc0, 0xa0};
      const std::uint8_t* p = &capture->signature[(row * kSignatureWidth + column) * 4];
      ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), expected) << "row " << row << ", column " << column;
    }
  }
  const test::DecodedPng picture = picture_of(*capture);
  // Both samples are 10 pixels from an outer edge, far from the split, so the blending at the
  // middle cannot touch them.
  EXPECT_EQ(picture.pixel(10, 450)[0], 0x20);
  EXPECT_EQ(picture.pixel(1590, 450)[0], 0xe0);
}

TEST_F(X11CaptureTest, AnAreaPastTheScreensEdgeReadsBlackThere) {
  auto screen = cover("ffffff");
  ASSERT_TRUE(screen);
  // The right half of this area lies beyond the 1920-pixel-wide screen.
  auto capture = capture_screen(*grabber_, 0, 1600, 0, 640, 360);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  const test::DecodedPng picture = picture_of(*capture);
  // The area runs from 1600 to 2240 and the screen ends at 1920, halfway across. One sample lies
  // 100 pixels in from each side, so one reads white and the other falls past the edge.
  EXPECT_EQ(picture.pixel(100, 100)[0], 255);
  EXPECT_EQ(picture.pixel(picture.width - 100, 100)[0], 0);
}

// A click on the bare desktop leaves the window manager with no active window; the next capture
// takes the desktop itself, on the monitor under the pointer.
TEST_F(X11CaptureTest, AClickOnTheBareDesktopCapturesTheMonitorUnderThePointer) {
  test::TestDisplay display;
  ASSERT_TRUE(display);
  auto desktop = platform::open_x11_desktop_windows();
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  test::FixtureWindowOptions options;
  options.geometry = "600x400+100+100";
  auto window = test::FixtureWindow::start(options);
  ASSERT_TRUE(window);
  // Polls instead of reading once, because the window manager changes the active window in its own
  // time.
  const auto active_becomes = [&](platform::WindowId wanted) {
    return display.wait_for_desktop([&] { return (*desktop)->active_window() == wanted; });
  };
  // The window must be active first, otherwise finding no active window later would say nothing
  // about the click.
  ASSERT_TRUE(active_becomes(window->id())) << "the window manager made the new window active";

  // The window covers about 100 to 700 across and 100 to 500 down, so this point lies on the bare
  // desktop.
  display.move_pointer(1500, 800);
  display.click();
  ASSERT_TRUE(active_becomes(0)) << "no window is active after a click on the bare desktop";
  auto capture = capture_target_screen(*grabber_, **desktop);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  EXPECT_EQ(capture->target_window, 0u);
  EXPECT_EQ(
      (std::array<std::int64_t, 4>{capture->area_left, capture->area_top, capture->area_width, capture->area_height}),
      (std::array<std::int64_t, 4>{0, 0, 1920, 1080}));
}

// The panel stands in as a real window of another colour that the worker takes off the screen.
class FixturePanel final : public OwnWindow {
 public:
  // Keeps a reference to the display, which must therefore outlive the panel.
  FixturePanel(test::TestDisplay& display, std::uint64_t window) : display_(display), window_(window) {}
  Status hide() override {
    // Reports success without checking that the window has left the screen. That wait belongs to
    // the worker's last callback.
    display_.unmap(window_);
    return {};
  }
  void show() override { display_.map(window_); }

 private:
  test::TestDisplay& display_;
  std::uint64_t window_;
};

// The order matters: the note must be seen on the screen before the capture, or a picture without
// it would prove nothing. Then the worker hides panel and note, waits, captures, and brings both
// back.
TEST_F(X11CaptureTest, NoPixelOfThePanelOrTheCursorNoteReachesTheWorkersPicture) {
  test::TestDisplay display;
  ASSERT_TRUE(display);
  auto background = cover("0000ff");
  ASSERT_TRUE(background);
  test::FixtureWindowOptions panel_options;
  // Differs from the blue background only in red, and that is enough for expect_all to fail on a
  // single panel pixel.
  panel_options.colour = "ff00ff";
  panel_options.geometry = "400x700+1400+0";
  // Managed, as the real panel is: the window manager's frame goes only after the window itself.
  auto panel_window = test::FixtureWindow::start(panel_options);
  ASSERT_TRUE(panel_window);

  AgentFlags flags;
  auto desktop = platform::open_x11_desktop_windows();
  ASSERT_TRUE(desktop.has_value());
  // The pointer is placed and drawing is watched before agent control begins, so that the first
  // painting of the note is not missed.
  display.move_pointer(600, 500);
  // What is drawn from here on: the note, beside the pointer.
  test::ScreenDamage drawn;
  ASSERT_TRUE(drawn);
  // The overlay opens its own connection to the desktop through these callbacks instead of sharing
  // the test's, and a connection that fails to open becomes a null pointer.
  AgentControl control(flags, **desktop, nullptr, [&] {
    return std::make_unique<CursorNoteOverlay>(
        flags, [] { return platform::open_x11_note_window(cursor_note_look()).value_or(nullptr); },
        [] { return platform::open_x11_desktop_windows().value_or(nullptr); });
  });
  control.begin_agent_control();
  ASSERT_NE(control.note(), nullptr);
  // The note shows beside the pointer before the capture...
  ASSERT_TRUE(display.wait_for_desktop([&] {
    // The id can still be 0 while the note's window has not been made, so it is checked before the
    // display is asked about it.
    const platform::WindowId window = control.note()->note_window();
    return window != 0 && display.is_viewable(window);
  }));
  // A viewable window need not be painted yet, so the test also waits for drawing at one pixel, x
  // 718 and y 509, which is 118 right of and 9 below the pointer.
  ASSERT_TRUE(drawn.wait(618 + 100, 480 + 29, 1, 1, std::chrono::steady_clock::now() + std::chrono::seconds(30)))
      << "nothing was drawn where the note goes";
  auto shown = grabber_->grab(618 + 100, 480 + 29, 1, 1);
  ASSERT_TRUE(shown.has_value());
  // Grabbed pixels come blue first, so byte 0 is the blue channel, which is 0xff on the bare
  // background.
  EXPECT_NE(shown->pixels[0], 0xff) << "the note should cover the blue background beside the pointer";

  FixturePanel panel(display, panel_window->id());
  // The note goes in as an extra window to hide, next to the panel, so the worker must take both
  // off the screen.
  OwnWindow* note = &control.note()->hider();
  std::vector<std::chrono::milliseconds> bounds;
  bool confirmed = false;
  auto capture = run_capture_worker(
      panel, std::span<OwnWindow* const>(&note, 1), [&] { return capture_screen(*grabber_, 0, 0, 0, 1920, 1080); },
      [](std::function<Result<ScreenCapture>()> job) { return std::optional(job()); },
      [&](std::chrono::milliseconds bound) {
        // Recorded to show that the worker asks for exactly one wait, with kRevealBound as its
        // limit.
        bounds.push_back(bound);
        // Really waits for the panel's window, and keeps the answer so that a wait that merely ran
        // out is noticed below.
        confirmed = (*desktop)->wait_until_off_screen(panel_window->id(), bound);
      });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  // No fixed pause: the capture waited for the server to have the panel and its frame off the screen.
  EXPECT_EQ(bounds, std::vector{kRevealBound});
  EXPECT_TRUE(confirmed);
  // Compares the whole picture, so a leftover strip of the panel, its frame or the note fails
  // wherever it is.
  expect_all(*capture, {0, 0, 255});

  // ...and both are back afterwards (the window manager maps the panel again, the note's thread the
  // note at its next look).
  EXPECT_TRUE(display.wait_for_desktop(
      [&] { return display.is_viewable(panel_window->id()) && display.is_viewable(control.note()->note_window()); }));
  control.release_agent_cursor();
}

// The wait for the panel to leave never outlasts its bound: a window that stays on the screen is
// given up on then, and one that is gone is off the screen at once.
TEST_F(X11CaptureTest, WaitingForAWindowToLeaveTheScreenEndsAtTheBound) {
  test::FixtureWindowOptions options;
  options.geometry = "300x200+100+100";
  auto staying = test::FixtureWindow::start(options);
  ASSERT_TRUE(staying);
  auto desktop = platform::open_x11_desktop_windows();
  ASSERT_TRUE(desktop.has_value());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE((*desktop)->wait_until_off_screen(staying->id(), std::chrono::milliseconds(150)));
  // The lower bound shows that the wait used its full 150 ms and did not give up early on a window
  // that was still there.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));

  // The id is copied first, because the pointer is empty after the reset that closes the window.
  const std::uint64_t gone = staying->id();
  staying.reset();
  EXPECT_TRUE((*desktop)->wait_until_off_screen(gone, std::chrono::seconds(30)));
}

// When hide fails, the worker must neither capture nor call show, since the panel never left the
// screen. Both flags stay false to prove it.
TEST(CaptureWorker, FailsWithoutCapturingWhenThePanelCannotBeHidden) {
  class StuckPanel final : public OwnWindow {
   public:
    Status hide() override { return failure("no"); }
    void show() override { shown = true; }
    bool shown = false;
  } panel;
  bool captured = false;
  auto capture = run_capture_worker(
      panel, {},
      [&]() -> Result<ScreenCapture> {
        captured = true;
        return ScreenCapture{};
      },
      [](std::function<Result<ScreenCapture>()> job) { return std::optional(job()); },
      [](std::chrono::milliseconds) {});
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error(), "Cannot reveal the desktop");
  EXPECT_FALSE(captured);
  EXPECT_FALSE(panel.shown);
}

// The runner returns nothing without calling its job, which stands for a job that was lost. The
// worker must turn that into an error and still undo the hiding.
TEST(CaptureWorker, AJobThatDidNotCompleteStillShowsThePanelAgain) {
  class Panel final : public OwnWindow {
   public:
    Status hide() override {
      hidden = true;
      return {};
    }
    void show() override { hidden = false; }
    bool hidden = false;
  } panel;
  auto capture = run_capture_worker(
      panel, {}, [] { return Result<ScreenCapture>(ScreenCapture{}); },
      [&](std::function<Result<ScreenCapture>()>) -> std::optional<Result<ScreenCapture>> {
        // Checked inside the runner, the only moment at which the panel has to be hidden. By the
        // time the worker returns, it is shown again.
        EXPECT_TRUE(panel.hidden);
        return std::nullopt;
      },
      [](std::chrono::milliseconds) {});
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error(), "Capture worker failed");
  EXPECT_FALSE(panel.hidden);
}

}  // namespace
}  // namespace dorv
