/*
 * Checks how the panel window is sized, docked to the top edge of its monitor and put back there
 * after a move. The first tests feed tables of cases straight to place_panel and dock_correction,
 * which need no window. The PanelCommands tests then start the program on a headless window, call
 * resize_panel or move the window, and read the window's state back. Each of those tests gets a
 * fixture of its own, so a failure or a monitor set in one does not reach the next.
 */
#include <gtest/gtest.h>

#include "app/panel.h"
#include "app/runtime.h"
#include "harness.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::Rect;

// Both rectangles of the Monitor get the same values, so no case here tells them apart. Position
// and size are physical pixels; with the default scale of 1 they equal the logical ones.
Monitor monitor(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, double scale = 1.0) {
  return Monitor{"test", Rect{{x, y}, {width, height}}, Rect{{x, y}, {width, height}}, scale};
}

// Each row gives a layout, a monitor and the window's current x, then the expected size and place.
// The current x is kept if the window fits there and is otherwise pulled inside: at 1700 a 520
// wide dock would end at 2220, past 1920, so it lands on 1920 - 520 = 1400, and -300 becomes 0.
TEST(PanelGeometry, PlacesThePanelAndTheDockOnTheMonitor) {
  struct Case {
    const char* name;
    PanelLayout layout;
    Monitor screen;
    std::int64_t current_x;
    double width, height;
    std::int32_t x, y;
    bool on_top;
  };
  const Monitor full_hd = monitor(0, 0, 1920, 1080);
  // An absent or not-a-number height falls back to 110, or to 420 with the chat. A given height is
  // held between 16 and 560, so 5 becomes 16 and 1000 becomes 560, while 300.4 passes without
  // rounding. An open panel ignores the height and is limited by the logical monitor instead: 1366
  // / 1.5 - 24 wide and 768 / 1.5 - 32 high.
  const std::vector<Case> cases = {
      {"open panel", {true, false, std::nullopt}, full_hd, 100, 920, 820, 100, 0, false},
      {"closed dock", {false, false, std::nullopt}, full_hd, 100, 520, 110, 100, 0, true},
      {"dock with chat", {false, true, std::nullopt}, full_hd, 100, 520, 420, 100, 0, true},
      {"tall dock is capped", {false, true, 1000.0}, full_hd, 100, 520, 560, 100, 0, true},
      {"short dock is raised", {false, false, 5.0}, full_hd, 100, 520, 16, 100, 0, true},
      {"fractional height kept", {false, false, 300.4}, full_hd, 100, 520, 300.4, 100, 0, true},
      {"open ignores the height", {true, true, 100.0}, full_hd, 100, 920, 820, 100, 0, false},
      {"not-a-number height", {false, false, std::nan("")}, full_hd, 100, 520, 110, 100, 0, true},
      {"dock at the right edge", {false, false, std::nullopt}, full_hd, 1700, 520, 110, 1400, 0, true},
      {"left of the monitor", {false, false, std::nullopt}, full_hd, -300, 520, 110, 0, 0, true},
      {"scale 1.5",
       {true, false, std::nullopt},
       monitor(0, 0, 1366, 768, 1.5),
       0,
       1366 / 1.5 - 24,
       768 / 1.5 - 32,
       0,
       0,
       false},
      {"narrow monitor", {false, false, std::nullopt}, monitor(50, 0, 300, 1080), 400, 320, 110, 50, 0, true},
      {"second monitor", {false, false, std::nullopt}, monitor(1920, 0, 1920, 1080), 2500, 520, 110, 2500, 0, true},
      {"scale below 1 counts as 1",
       {false, false, std::nullopt},
       monitor(0, 0, 1920, 1080, 0.5),
       0,
       520,
       110,
       0,
       0,
       true},
      {"scale not a number counts as 1",
       {false, false, std::nullopt},
       monitor(0, 0, 1920, 1080, std::nan("")),
       0,
       520,
       110,
       0,
       0,
       true},
  };
  for (const Case& c : cases) {
    const PanelPlacement placed = place_panel(c.layout, c.screen, c.current_x);
    // Sizes such as 1366 / 1.5 - 24 have no exact binary form, so they are compared with a
    // tolerance of a few units in the last place; the whole-number positions must match exactly.
    EXPECT_DOUBLE_EQ(placed.size.width, c.width) << c.name;
    EXPECT_DOUBLE_EQ(placed.size.height, c.height) << c.name;
    EXPECT_EQ(placed.x, c.x) << c.name;
    EXPECT_EQ(placed.y, c.y) << c.name;
    EXPECT_EQ(placed.always_on_top, c.on_top) << c.name;
  }
}

TEST(PanelGeometry, ScaledMonitorDocksWithThePhysicalWidth) {
  // 1366×768 at 1.5: logical 910.67 × 512, the open panel 886.67 × 480, docked 1330 physical wide.
  const Monitor scaled = monitor(0, 0, 1366, 768, 1.5);
  // Starting at x 1000, a window 1330 physical pixels wide would end at 2330, beyond 1366, so x
  // must come back to 36. Subtracting the logical 886.67 instead would give about 479 and leave
  // part of the window off the monitor.
  const PanelPlacement placed = place_panel({true, false, std::nullopt}, scaled, 1000);
  EXPECT_NEAR(placed.max_size.width, 910.667, 0.001);
  EXPECT_DOUBLE_EQ(placed.max_size.height, 512);
  EXPECT_NEAR(placed.size.width, 886.667, 0.001);
  EXPECT_EQ(placed.x, 1366 - 1330);
}

// dock_correction gets the physical position and width after a move and answers where the window
// belongs, or nothing if it may stay. The corrected y is the monitor's top and x is kept within
// its sides. When the window is wider than the monitor, 300 - 520 is negative and the left edge
// wins, giving x 0.
TEST(PanelGeometry, TheListenerPutsAMovedWindowBackOnTheTopEdge) {
  struct Case {
    const char* name;
    Monitor screen;
    PhysicalPosition moved_to;
    std::int64_t width;
    // Empty means that no move is to be made. An offset of 2 from the top is tolerated, one of 3
    // is corrected.
    std::optional<PhysicalPosition> expected;
  };
  const Monitor left = monitor(0, 0, 1920, 1080);
  const Monitor right = monitor(1920, 0, 1920, 1080);
  const std::vector<Case> cases = {
      {"dragged down", left, {100, 300}, 520, PhysicalPosition{100, 0}},
      {"dragged past the right edge", left, {1700, 0}, 520, PhysicalPosition{1400, 0}},
      {"on the second monitor", right, {2500, 300}, 520, PhysicalPosition{2500, 0}},
      {"within the tolerance", left, {1, 2}, 520, std::nullopt},
      {"just past the tolerance", left, {0, 3}, 520, PhysicalPosition{0, 0}},
      {"wider than the monitor", monitor(0, 0, 300, 1080), {40, 0}, 520, PhysicalPosition{0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(dock_correction(c.screen, c.moved_to, c.width), c.expected) << c.name;
}

// Runs the real command against a headless window. The folder is declared before the harness, so
// it is built first and outlives the program that keeps its data there.
class PanelCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.start()); }
  shell::HeadlessWindow& window() { return *harness_.backend().headless_window("main"); }
  // Hands back only the value: null after a success, the message text after a failure. A test that
  // must see the ok flag calls the harness directly.
  Json resize(Json args) { return harness_.call("resize_panel", std::move(args)).value; }

  test::TempFolder temp_{"dorv-panel"};
  testing::HarnessApp harness_{testing::with_data_dir(temp_.path())};
};

TEST_F(PanelCommands, ResizePanelSizesDocksAndSetsOnTop) {
  // Starts the window below the top edge, so the later y of 0 shows that the command docked it,
  // while the x of 100 has to survive.
  ASSERT_TRUE(window().set_position({100, 40}));
  EXPECT_EQ(resize({{"open", false}, {"chat", false}}), Json(nullptr));
  EXPECT_DOUBLE_EQ(window().logical_size().width, 520);
  EXPECT_DOUBLE_EQ(window().logical_size().height, 110);
  EXPECT_EQ(window().outer_position().value(), (PhysicalPosition{100, 0}));
  EXPECT_TRUE(window().always_on_top());
  EXPECT_FALSE(window().is_resizable());
  EXPECT_DOUBLE_EQ(window().min_size()->width, 320);
  EXPECT_DOUBLE_EQ(window().max_size()->height, 1080);

  // The height of 110 is passed on purpose: an open panel must still come out 820 high. Opening
  // also has to take back the on-top state that the closed dock had set.
  EXPECT_EQ(resize({{"open", true}, {"chat", false}, {"height", 110}}), Json(nullptr));
  EXPECT_DOUBLE_EQ(window().logical_size().height, 820);
  EXPECT_FALSE(window().always_on_top());
}

// One window operation at a time is made to fail, and the command must answer with the message for
// that step. primary_monitor is in the list although the window has a current monitor, so the
// primary one is looked up even when it is not needed.
TEST_F(PanelCommands, EachFailingWindowOperationHasItsMessage) {
  struct Case {
    const char* operation;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"set_min_size", "Cannot resize"},
      {"current_monitor", "Cannot locate monitor"},
      {"primary_monitor", "Cannot locate primary monitor"},
      {"set_resizable", "Cannot resize"},
      {"set_max_size", "Cannot resize"},
      {"set_size", "Cannot resize"},
      {"set_position", "Cannot dock window"},
      {"set_always_on_top", "Cannot update window"},
  };
  for (const Case& c : cases) {
    window().fail(c.operation);
    auto answer = harness_.call("resize_panel", {{"open", false}, {"chat", false}});
    EXPECT_FALSE(answer.ok) << c.operation;
    EXPECT_EQ(answer.value, Json(c.message)) << c.operation;
    // Clears the failure again; otherwise an earlier step would still fail in the next round and
    // its message would hide the one under test.
    window().fail(c.operation, false);
  }
  // An unreadable position is no failure: the monitor's left edge is used.
  window().fail("outer_position");
  EXPECT_EQ(resize({{"open", false}, {"chat", false}}), Json(nullptr));
}

TEST_F(PanelCommands, WithoutAnyMonitorTheCommandSaysSo) {
  window().set_monitors({});
  EXPECT_EQ(resize({{"open", false}, {"chat", false}}), Json("No monitor available"));
  // No current monitor but a primary one: the primary is used.
  window().set_monitors({monitor(0, 0, 1920, 1080)});
  window().set_current_monitor(std::optional<Monitor>());
  EXPECT_EQ(resize({{"open", false}, {"chat", false}}), Json(nullptr));
}

// Here no command is called: starting the program alone must have attached the listener.
TEST_F(PanelCommands, SetUpAttachesTheListenerThatRedocksAMovedWindow) {
  window().user_move({300, 250});
  EXPECT_EQ(window().outer_position().value(), (PhysicalPosition{300, 0}));
  // The count shows that the program made no move of its own, and user_move does not add to it.
  const int moves = window().move_count();
  window().user_move({301, 2});  // within the tolerance: left alone
  EXPECT_EQ(window().move_count(), moves);
  // With no current monitor the listener does nothing.
  window().set_current_monitor(std::optional<Monitor>());
  // The window is far below the top edge, yet it stays at 500, because without a monitor there is
  // no edge to dock to.
  window().user_move({300, 500});
  EXPECT_EQ(window().outer_position().value(), (PhysicalPosition{300, 500}));
}

}  // namespace
}  // namespace dorv
