// The pet in the real window: drawn through WebGL and composited into the X window, its eyes
// following a pointer that moves outside the window.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/drawn_colours.h"
#include "e2e/real_program_suite.h"
#include "support/x11_test_display.h"
#include "support/x11_windows.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

class PetOnScreen : public RealProgramSuite<PetOnScreen> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "pet"; }
};

constexpr const char* kStagePet = "document.querySelector('.stage .dorv-canvas')";

// The pet's drawn frames so far (0 before the first).
Status wait_for_gaze(WebDriverSession& page, const std::string& condition) {
  auto met = page.wait_for(std::string("const p = ") + kStagePet +
                                              "; if (p === null || !p.dataset.gaze) return false;"
                                              " const [x, y] = p.dataset.gaze.split(',').map(Number); return " +
                                              condition + ";",
                                          30s);
  if (!met) return failure(met.error());
  return {};
}

TEST_F(PetOnScreen, IsDrawnIntoTheWindowAndLooksAtAPointerOutsideIt) {
  auto drawn = page().wait_for(std::string("const p = ") + kStagePet + "; return p !== null && Number(p.dataset.frames) > 3;", 60s);
  ASSERT_TRUE(drawn) << drawn.error();
  auto window = program_->window();
  ASSERT_TRUE(window);
  TestDisplay display;
  ASSERT_TRUE(display);

  // The stage without the pet's canvas, and with it.
  auto colours = drawn_colours(page(), display.get(), *window, kStagePet, std::string(kStagePet) + ".querySelector('canvas')");
  ASSERT_TRUE(colours) << colours.error();
  const auto [without, with] = *colours;
  EXPECT_GT(with, without + 100) << "stage alone " << without << " colours, with the pet " << with;

  // The pointer leaves the window: below it on the left, then below it on the far right.
  const int screen_width = DisplayWidth(display.get(), DefaultScreen(display.get()));
  const int screen_height = DisplayHeight(display.get(), DefaultScreen(display.get()));
  ASSERT_LT(window->x + window->width, screen_width) << "the window should leave room at its right";
  ASSERT_LT(window->y + window->height, screen_height) << "the window should leave room below it";
  display.move_pointer(0, screen_height - 1);
  Status looked_left = wait_for_gaze(page(), "x < -0.3 && y < -0.3");
  EXPECT_TRUE(looked_left) << looked_left.error();
  display.move_pointer(screen_width - 1, screen_height - 1);
  Status looked_right = wait_for_gaze(page(), "x > 0.3 && y < -0.3");
  EXPECT_TRUE(looked_right) << looked_right.error();
}

}  // namespace
}  // namespace dorv::test
