// Dorv's world in the real program: the screen opens from the companion column, its tiles in view
// show the pet drawn into the X window, and a mood chosen among them becomes the companion's mood.
#include <gtest/gtest.h>

#include "e2e/real_program_suite.h"
#include "support/x11_test_display.h"
#include "support/x11_windows.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

class MoodWorld : public RealProgramSuite<MoodWorld> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "mood-world"; }
};

// Clicks the button inside `within` whose assistive name is `name`, once there is one.
Status press(WebDriverSession& page, const std::string& within, const std::string& name) {
  auto found = page.wait_for("const within = " + Json(within).dump() + ", name = " + Json(name).dump() + ";"
                             "const button = [...document.querySelectorAll(within + ' button')]"
                             "  .find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === name);"
                             "if (!button) return null;"
                             "button.scrollIntoView({block: 'center'});"
                             "return button;");
  if (!found) return failure("no button " + name + ": " + found.error());
  auto button = as_element(*found);
  if (!button) return failure("no button " + name);
  return page.click(*button);
}

TEST_F(MoodWorld, DrawsThePetIntoTheTilesInView) {
  ASSERT_TRUE(page().wait_for("return innerWidth > 760 && innerHeight > 600;"));
  auto explored = press(page(), ".companion-footer", "Explore Dorv\u2019s world");
  ASSERT_TRUE(explored) << explored.error();
  // WebKit compiles the scene's shaders in software here: the first frame can take a while.
  auto previews = page().wait_for(
      "const grid = document.querySelector('.mood-grid');"
      "const n = grid ? Number(grid.dataset.visiblePreviews) : 0;"
      "return n > 0 ? n : null;",
      60s);
  ASSERT_TRUE(previews) << "the gallery drew no tile: " << previews.error();
  EXPECT_LT(previews->get<int>(), 38) << "tiles out of view are drawn too";

  auto window = program_->window();
  ASSERT_TRUE(window);
  auto box = page().execute(
      "const r = document.querySelector('.mood-thumbnail').getBoundingClientRect();"
      "return [r.left, r.top, r.width, r.height, r.bottom <= innerHeight];");
  ASSERT_TRUE(box) << box.error();
  ASSERT_TRUE((*box)[4].get<bool>()) << "the first tile is not wholly in view";
  const int left = window->x + static_cast<int>((*box)[0].get<double>());
  const int top = window->y + static_cast<int>((*box)[1].get<double>());
  const int width = static_cast<int>((*box)[2].get<double>());
  const int height = static_cast<int>((*box)[3].get<double>());
  TestDisplay display;
  ASSERT_TRUE(display);

  // What X shows of the first tile without the gallery's canvas, and with it: the plain card has
  // a handful of colours, the shaded pet with its eyes, halo and particles many more.
  constexpr const char* kCanvas = "document.querySelector('canvas.gallery-renderer').style.visibility = ";
  ASSERT_TRUE(page().execute(std::string(kCanvas) + "'hidden';"));
  pause_for(800ms);
  const int without = distinct_colours(display.get(), left, top, width, height);
  ASSERT_TRUE(page().execute(std::string(kCanvas) + "'';"));
  pause_for(800ms);
  const int with = distinct_colours(display.get(), left, top, width, height);
  EXPECT_GT(with, without + 100) << "card alone " << without << " colours, with the pet " << with;
}

TEST_F(MoodWorld, ChoosingATileSetsTheCompanionsMood) {
  // The page must be the full panel before the column is there to use.
  ASSERT_TRUE(page().wait_for("return innerWidth > 760 && innerHeight > 600;"));
  auto explored = press(page(), ".companion-footer", "Explore Dorv\u2019s world");
  ASSERT_TRUE(explored) << explored.error();

  auto tiles = page().wait_for("const n = document.querySelectorAll('.mood-grid .mood-thumbnail').length;"
                               "return n > 0 ? n : null;");
  ASSERT_TRUE(tiles) << "Dorv's world shows no tiles: " << tiles.error();
  EXPECT_EQ(*tiles, 38);

  auto chose = press(page(), ".mood-grid", "rate limit");
  ASSERT_TRUE(chose) << chose.error();

  auto mood = page().wait_for(
      "const app = document.querySelector('.app');"
      "return app && app.dataset.mood === 'rate_limit' ? app.dataset.mood : null;",
      10s);
  ASSERT_TRUE(mood) << "the companion did not take the chosen mood: " << mood.error();
  auto pet = page().wait_for(
      "const pet = document.querySelector('.stage .dorv-canvas');"
      "return pet && pet.dataset.mood === 'rate_limit' ? pet.dataset.mood : null;",
      30s);
  EXPECT_TRUE(pet) << "the companion's pet does not show the chosen mood: " << pet.error();
  auto caption = page().wait_for(
      "const h = document.querySelector('.companion-caption h2');"
      "return h && h.textContent === 'Taking a short breath' ? h.textContent : null;",
      10s);
  EXPECT_TRUE(caption) << "the companion's caption does not follow the chosen mood: " << caption.error();
  auto chosen = page().execute("return document.querySelector('.mood-grid button.chosen')?.getAttribute('aria-label') ?? null;");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "rate limit");
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorv::test
