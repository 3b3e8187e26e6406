// Dorv's world in the real program: the screen opens from the companion column, and a mood chosen
// among its tiles becomes the companion's mood.
#include <gtest/gtest.h>

#include "e2e/real_program_suite.h"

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
