/*
 * Checks where the agent's note is placed beside the pointer, how a look at the user's hands
 * becomes an interrupt, what the agent's cursor looks like, and how control begins and ends. The
 * first tests are plain calls on flags and a fake desktop, so each look happens exactly when the
 * test asks for it. The later ones run the note's own thread on a real X display, where that
 * thread and the test share the flags and the test has to wait for results. In both, the point
 * recorded in the flags is the reference that later pointer readings are measured against.
 */
#include "agent/cursor_note.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/fake_desktop_windows.h"
#include "support/fixture_window.h"
#include "support/wait_and_read.h"
// Xlib's macros (None, Status) are undone by the display helper, so X headers come just before it.
#include <X11/extensions/Xfixes.h>

#include "support/x11_test_display.h"

namespace dorv {
namespace {

using platform::ScreenPoint;
using platform::ScreenRect;

// The offsets follow from the table: the note sits 18 right of the pointer and 20 above it, or 214
// to its left when the right side is too narrow. At x 1706 the note starts at 1724 and has 196
// pixels up to the edge at 1920, which is just enough. Near the bottom the offset becomes 76 up,
// so 1050 gives 974. What would still fall off the monitor is moved to its edge: 10 - 214 becomes
// 0.
TEST(PlaceNote, SitsBesideThePointerAndStaysOnTheMonitor) {
  const ScreenRect monitor{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    ScreenPoint pointer;
    ScreenRect monitor;
    NotePlacement placement;
  };
  const std::vector<Case> cases{
      {"right of and a little above the pointer", {500, 400}, monitor, {518, 380, false}},
      {"100 pixels from the right edge: on its left", {1820, 400}, monitor, {1606, 380, true}},
      {"214 pixels from the right edge still fits on the right", {1706, 400}, monitor, {1724, 380, false}},
      {"near the bottom: above the pointer", {500, 1050}, monitor, {518, 974, false}},
      {"at the top-left corner: kept on the monitor", {0, 0}, monitor, {18, 0, false}},
      {"at the bottom-right corner", {1919, 1079}, monitor, {1705, 1003, true}},
      {"on a monitor left of the primary one", {-1500, 300}, ScreenRect{-1920, 0, 1920, 1080}, {-1482, 280, false}},
      {"a monitor narrower than the note", {10, 10}, ScreenRect{0, 0, 100, 100}, {0, 0, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_note(c.pointer, c.monitor), c.placement) << c.name;
}

// Each axis is compared by itself, and the limit is inclusive: 518 - 500 = 18 passes while 519 -
// 500 = 19 interrupts. A negative recorded coordinate, -1 or -5 here, means that axis has no
// reference, so even a jump of 400 pixels on it goes unreported.
TEST(WatchUserInput, AMoveOfMoreThan18PixelsFromTheAgentsPointIsTheUsers) {
  struct Case {
    const char* name;
    ScreenPoint recorded;
    ScreenPoint now;
    AgentInterrupt interrupt;
  };
  const std::vector<Case> cases{
      {"still", {500, 500}, {500, 500}, AgentInterrupt::None},
      {"18 pixels right is tolerated", {500, 500}, {518, 500}, AgentInterrupt::None},
      {"18 pixels up is tolerated", {500, 500}, {500, 482}, AgentInterrupt::None},
      {"19 pixels right", {500, 500}, {519, 500}, AgentInterrupt::MouseMoved},
      {"19 pixels down", {500, 500}, {500, 519}, AgentInterrupt::MouseMoved},
      {"no horizontal reference: horizontal moves untested", {-1, 500}, {900, 500}, AgentInterrupt::None},
      {"no vertical reference: vertical moves untested", {500, -5}, {500, 900}, AgentInterrupt::None},
  };
  for (const Case& c : cases) {
    // Fresh flags for each case, since an interrupt or a reference left by the case before would
    // decide this one.
    AgentFlags flags;
    flags.active = true;
    flags.record_cursor(c.recorded.x, c.recorded.y);
    test::FakeDesktopWindows desktop;
    desktop.pointer = c.now;
    watch_user_input(flags, desktop);
    EXPECT_EQ(flags.interrupt.load(), c.interrupt) << c.name;
  }
}

// A hand that moves a few pixels per tick never jumps 18 pixels between two readings, but it does
// leave the point where the agent put the pointer.
TEST(WatchUserInput, ASlowDragIsNoticed) {
  AgentFlags flags;
  flags.active = true;
  flags.record_cursor(500, 500);
  test::FakeDesktopWindows desktop;
  int ticks = 0;
  // The readings are 500, 503, 506 and so on. The seventh is 518, exactly 18 away and still
  // tolerated; the eighth is 521 and ends the loop. Were the reference to follow each reading, the
  // distance would stay at 3 and the drag would never be seen.
  for (int x = 500; x <= 560 && flags.interrupt == AgentInterrupt::None; x += 3) {
    desktop.pointer = ScreenPoint{x, 500};
    watch_user_input(flags, desktop);
    ++ticks;
  }
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::MouseMoved);
  EXPECT_EQ(ticks, 8) << "noticed at 521, the first reading more than 18 pixels away";
  EXPECT_EQ(flags.last_cursor_x.load(), 500) << "the agent's point stays the reference";
}

// Nothing is recorded before the first look, so the reading of 700, 300 cannot be judged and
// becomes the reference itself. The second reading is 20 pixels from it, over the limit of 18.
TEST(WatchUserInput, AnAxisWithoutReferenceTakesTheFirstReading) {
  AgentFlags flags;
  flags.active = true;
  test::FakeDesktopWindows desktop;
  desktop.pointer = ScreenPoint{700, 300};
  watch_user_input(flags, desktop);
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::None);
  desktop.pointer = ScreenPoint{720, 300};
  watch_user_input(flags, desktop);
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::MouseMoved);
}

TEST(WatchUserInput, IgnoresTheAgentsOwnMovesAndRunsOnlyUnderControl) {
  test::FakeDesktopWindows desktop;
  desktop.pointer = ScreenPoint{900, 900};
  // With Escape down and the pointer 900 pixels from the reference, both signs of a user are
  // present, so only the missing control can explain that no interrupt is set.
  desktop.escape = true;
  {
    AgentFlags flags;  // not active
    flags.record_cursor(0, 0);
    watch_user_input(flags, desktop);
    EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::None);
  }
  // Escape is let go so that the next block tests the mouse alone, against the busy mark.
  desktop.escape = false;
  {
    AgentFlags flags;
    flags.active = true;
    flags.record_cursor(0, 0);
    flags.input_busy = true;  // the agent is moving the pointer right now
    watch_user_input(flags, desktop);
    EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::None);
  }
  // Escape first, the mouse after it in the same look: the move wins.
  desktop.escape = true;
  AgentFlags flags;
  flags.active = true;
  flags.record_cursor(0, 0);
  watch_user_input(flags, desktop);
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::MouseMoved);
  // The pointer is put back on the recorded point, which leaves Escape as the only sign. The
  // interrupt is cleared by hand so that the result of the look before cannot pass for this one.
  desktop.pointer = ScreenPoint{0, 0};
  flags.interrupt = AgentInterrupt::None;
  watch_user_input(flags, desktop);
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::EscapePressed);
}

// Samples single pixels of a 32 x 32 picture whose hot spot is its middle. Going up from 16, 16,
// the face is light as far as y 4, dark at y 3 and clear at y 2, so the outline is one pixel thick
// there. The eyes lie 4 pixels to either side of the middle, at x 12 and x 20.
TEST(MakeAgentCursor, IsALightFaceWithEyesAndAnOutline) {
  const platform::PointerImage cursor = make_agent_cursor();
  EXPECT_EQ(cursor.hot_x, 16);
  EXPECT_EQ(cursor.hot_y, 16);
  enum class Kind { Light, Dark, Clear };
  auto kind_at = [&](int x, int y) {
    // Four bytes per pixel, row by row: the pixel 12, 14 starts at byte (14 * 32 + 12) * 4 = 1840.
    const std::uint8_t* p = &cursor.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
    if (p[3] == 0) return Kind::Clear;
    if (platform::Rgb{p[0], p[1], p[2]} == kNoteFill) return Kind::Light;
    // A visible pixel that is not the fill has to be the ink. The check sits in the helper so that
    // a third colour, such as a blended edge, fails instead of counting as dark.
    EXPECT_EQ((platform::Rgb{p[0], p[1], p[2]}), kNoteInk) << x << ", " << y;
    return Kind::Dark;
  };
  struct Case {
    int x, y;
    Kind kind;
  };
  const std::vector<Case> cases{
      {16, 4, Kind::Light}, {16, 28, Kind::Light}, {4, 16, Kind::Light}, {28, 16, Kind::Light}, {16, 3, Kind::Dark},
      {16, 29, Kind::Dark}, {3, 16, Kind::Dark},   {29, 16, Kind::Dark}, {0, 0, Kind::Clear},   {31, 31, Kind::Clear},
      {16, 2, Kind::Clear}, {12, 14, Kind::Dark},  {20, 14, Kind::Dark}, {16, 16, Kind::Light}, {14, 14, Kind::Light},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_at(c.x, c.y), c.kind) << c.x << ", " << c.y;
}

TEST(AgentControl, BeginRecordsThePointerAndReleaseClearsTheRequest) {
  AgentFlags flags;
  test::FakeDesktopWindows desktop;
  desktop.pointer = ScreenPoint{321, 123};
  int notes_started = 0;
  // The starter hands back no overlay, so control has to work without a note. The count still
  // stays at 1 after the second begin: an empty result is not a reason to start again.
  AgentControl control(flags, desktop, nullptr, [&] {
    ++notes_started;
    return std::unique_ptr<CursorNoteOverlay>();
  });
  // An interrupt left from earlier is set before control begins, because begin has to clear it or
  // the agent would be paused at once.
  flags.interrupt = AgentInterrupt::EscapePressed;
  control.begin_agent_control();
  EXPECT_TRUE(flags.active);
  EXPECT_TRUE(flags.cursor_set);
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::None);
  EXPECT_EQ(flags.last_cursor_x.load(), 321);
  EXPECT_EQ(flags.last_cursor_y.load(), 123);
  EXPECT_EQ(flags.input_seq.load(), 1u);
  flags.interrupt = AgentInterrupt::MouseMoved;
  control.release_agent_cursor();
  EXPECT_FALSE(flags.active);
  EXPECT_FALSE(flags.cursor_set);
  EXPECT_EQ(flags.interrupt.load(), AgentInterrupt::None);
  control.begin_agent_control();
  EXPECT_EQ(notes_started, 1) << "the note's thread starts once";
}

// The note's thread on the real display, with a person's hands played by XTest.
class X11CursorNoteTest : public ::testing::Test {
 protected:
  // The pointer is placed before control_ exists, so that begin_agent_control records 500, 500,
  // the point the tests calculate from. The overlay gets functions that open a note window and a
  // desktop connection of its own instead of sharing desktop_; an opening that fails yields a null
  // pointer.
  void SetUp() override {
    SKIP_WITHOUT_X_DISPLAY();
    ASSERT_TRUE(display_);
    auto desktop = platform::open_x11_desktop_windows();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop);
    display_.move_pointer(500, 500);
    control_ = std::make_unique<AgentControl>(flags_, *desktop_, nullptr, [this] {
      return std::make_unique<CursorNoteOverlay>(
          flags_, [] { return platform::open_x11_note_window(cursor_note_look()).value_or(nullptr); },
          [] { return platform::open_x11_desktop_windows().value_or(nullptr); });
    });
  }
  void TearDown() override {
    // gtest runs this even when SetUp ended early by a skip or a failed assertion, and control_ is
    // still null then.
    if (control_) control_->release_agent_cursor();
  }
  // The note's thread sets the interrupt at one of its looks and tells no one: asked again and again.
  bool wait_for(AgentInterrupt interrupt, std::chrono::milliseconds timeout) {
    return test::eventually([&] { return flags_.interrupt == interrupt; }, timeout);
  }
  // Until the note is on the screen, where `frame` says once it is given: the note's thread shows it
  // at its first look, before its first watch of the user's hands.
  bool note_shown(std::optional<ScreenRect> frame = std::nullopt) {
    return display_.wait_for_desktop([&] {
      // The overlay, its window and the facts about that window appear one after another, so each
      // may be absent at a given look. That counts as not shown yet, and the wait goes on.
      const platform::WindowId note = control_->note() != nullptr ? control_->note()->note_window() : 0;
      const auto facts = note != 0 ? desktop_->facts(note) : std::nullopt;
      return facts && facts->viewable && (!frame || facts->frame == frame);
    });
  }

  // The order matters at the end: members are destroyed from the last to the first, so control_
  // and the overlay go before the desktop and the flags they refer to.
  test::TestDisplay display_;
  AgentFlags flags_;
  std::unique_ptr<platform::DesktopWindows> desktop_;
  std::unique_ptr<AgentControl> control_;
};

TEST_F(X11CursorNoteTest, TheNoteFollowsThePointerAndGoesWhenControlEnds) {
  control_->begin_agent_control();
  // The place follows from the pointer at 500, 500: 500 + 18 and 500 - 20.
  ASSERT_TRUE(note_shown(ScreenRect{518, 480, kCursorNoteWidth, kCursorNoteHeight}));
  const platform::WindowId note = control_->note()->note_window();
  ASSERT_NE(note, 0u);
  auto facts = desktop_->facts(note);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->viewable);
  EXPECT_EQ(facts->class_name, kCursorNoteClass);
  EXPECT_EQ(facts->title, kCursorNoteClass);
  EXPECT_EQ(facts->frame, (ScreenRect{518, 480, kCursorNoteWidth, kCursorNoteHeight}));

  // Moved by the agent (recorded first), near the right edge: the note moves to the pointer's left.
  flags_.record_cursor(1850, 300);
  // Moving before recording would let the note's thread look in between, find the pointer 1350
  // pixels from its reference and report the user.
  display_.move_pointer(1850, 300);
  ASSERT_TRUE(note_shown(ScreenRect{1850 - 214, 280, kCursorNoteWidth, kCursorNoteHeight}));
  facts = desktop_->facts(note);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->frame, (ScreenRect{1850 - 214, 280, kCursorNoteWidth, kCursorNoteHeight}));
  EXPECT_TRUE(flags_.note_on_left);
  EXPECT_EQ(flags_.interrupt.load(), AgentInterrupt::None);

  control_->release_agent_cursor();
  EXPECT_TRUE(display_.wait_for_desktop([&] { return !display_.is_viewable(note); })) << "the note stayed";
}

TEST_F(X11CursorNoteTest, EscapeHeldSetsTheInterruptAndEndingControlClearsIt) {
  control_->begin_agent_control();
  ASSERT_TRUE(note_shown());
  display_.key(XK_Escape, true);
  // The key is held until the thread has seen it, as a short press could fall between two looks.
  // The result is kept and judged only after the release, so a failure does not leave Escape down
  // on the display.
  const bool noticed = wait_for(AgentInterrupt::EscapePressed, std::chrono::seconds(30));
  display_.key(XK_Escape, false);
  EXPECT_TRUE(noticed);
  control_->release_agent_cursor();
  EXPECT_EQ(flags_.interrupt.load(), AgentInterrupt::None);
}

TEST_F(X11CursorNoteTest, ASlowDragByAPersonIsNoticed) {
  control_->begin_agent_control();
  ASSERT_TRUE(note_shown());
  // About 100 pixels a second: 3 pixels every 30 ms, far below 18 pixels per look. The pace is the
  // person's hand, not a wait for anything.
  for (int step = 1; step <= 40 && flags_.interrupt == AgentInterrupt::None; ++step) {
    // Step 7 puts the pointer at 521, the first place more than 18 pixels from the recorded 500;
    // the steps after it give the thread time to look.
    display_.move_pointer(500 + 3 * step, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(wait_for(AgentInterrupt::MouseMoved, std::chrono::seconds(30)));
}

TEST_F(X11CursorNoteTest, TheAgentsPointerReplacesThemedShapesUntilControlEnds) {
  auto shapes = platform::open_x11_pointer_shapes();
  ASSERT_TRUE(shapes.has_value()) << shapes.error();
  test::FixtureWindowOptions options;
  options.geometry = "600x400+200+200";
  options.xterm_cursor = true;
  auto window = test::FixtureWindow::start(options);
  ASSERT_TRUE(window);
  auto pointer_shape = [&]() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_.get());
    struct Shape {
      std::string name;
      int width;
      // The pixel at 16, 16, or 0 for a shape too small to have one. It is light in the agent's
      // cursor, which makes it a simple mark of which shape is showing.
      unsigned long centre;
    } shape{image->name ? image->name : "", image->width,
            // 32-bit ARGB in a C long, sign-extended on 64-bit machines.
            image->width > 16 && image->height > 16 ? image->pixels[16 * image->width + 16] & 0xFFFFFFFFul : 0};
    XFree(image);
    return shape;
  };
  for (ScreenPoint at : {ScreenPoint{400, 400}, ScreenPoint{500, 300}}) {  // twice: the shapes come back
    // The server handles a test's pointer move within its request and shows the shape of the window
    // under the pointer from then on: move_pointer's round trip is the wait.
    display_.move_pointer(at.x, at.y);
    const auto before = pointer_shape();
    // The test needs a theme that gives the shape its name, since the name is what shows that the
    // themed cursor is there before and back afterwards.
    if (before.name != "xterm") {
      GTEST_SKIP() << "No cursor theme names the fixture's cursor (" << before.name << ")";
    }
    ASSERT_TRUE((*shapes)->replace_with(make_agent_cursor()));
    display_.move_pointer(at.x + 1, at.y + 1);
    const auto during = pointer_shape();
    EXPECT_EQ(during.width, 32) << at.x;
    // The fill with full alpha on top, in the order alpha, red, green, blue from the highest byte
    // down.
    EXPECT_EQ(during.centre, 0xFF000000ul | (kNoteFill.red << 16) | (kNoteFill.green << 8) | kNoteFill.blue) << at.x;
    (*shapes)->restore();
    display_.move_pointer(at.x, at.y);
    const auto after = pointer_shape();
    EXPECT_EQ(after.name, before.name) << at.x;
    EXPECT_EQ(after.width, before.width) << at.x;
  }
}

}  // namespace
}  // namespace dorv
