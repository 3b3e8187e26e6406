// Dorv's world in the real program: the screen opens from the companion column, its tiles in view
// show the pet drawn into the X window, and a mood chosen among them becomes the companion's mood.
#include <gtest/gtest.h>

#include "e2e/drawn_colours.h"
#include "e2e/real_program_suite.h"
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

class MoodWorld : public RealProgramSuite<MoodWorld> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "mood-world"; }
};

// Clicks the button inside `within` whose assistive name is `name`, once there is one.
Status press(WebDriverSession& page, const std::string& within, const std::string& name) {
  auto found = page.wait_for("const within = " + Json(within).dump() + ", name = " + Json(name).dump() +
                             ";"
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
  auto whole =
      page().execute("return document.querySelector('.mood-thumbnail').getBoundingClientRect().bottom <= innerHeight;");
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(whole->get<bool>()) << "the first tile is not wholly in view";
  TestDisplay display;
  ASSERT_TRUE(display);

  // The first tile without the gallery's canvas, and with it.
  auto colours = drawn_colours(page(), display.get(), *window, "document.querySelector('.mood-thumbnail')",
                               "document.querySelector('canvas.gallery-renderer')");
  ASSERT_TRUE(colours) << colours.error();
  const auto [without, with] = *colours;
  EXPECT_GT(with, without + kDrawnColoursMore) << "card alone " << without << " colours, with the pet " << with;
}

TEST_F(MoodWorld, ChoosingATileSetsTheCompanionsMood) {
  // The page must be the full panel before the column is there to use.
  ASSERT_TRUE(page().wait_for("return innerWidth > 760 && innerHeight > 600;"));
  auto explored = press(page(), ".companion-footer", "Explore Dorv\u2019s world");
  ASSERT_TRUE(explored) << explored.error();

  auto tiles = page().wait_for(
      "const n = document.querySelectorAll('.mood-grid .mood-thumbnail').length;"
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
  auto chosen =
      page().execute("return document.querySelector('.mood-grid button.chosen')?.getAttribute('aria-label') ?? null;");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "rate limit");
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorv::test
