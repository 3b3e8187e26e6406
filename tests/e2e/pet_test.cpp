// The pet in the real window: drawn through WebGL and composited into the X window, its eyes
// following a pointer that moves outside the window, and its context surviving many layout changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "e2e/drawn_colours.h"
#include "e2e/real_program_suite.h"
#include "support/x11_test_display.h"
#include "support/x11_windows.h"
#include "support/x11_workspace.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

class PetOnScreen : public RealProgramSuite<PetOnScreen> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "pet"; }
};

constexpr const char* kStagePet = "document.querySelector('.stage .dorv-canvas')";

// Until the stage pet's drawn gaze (x, y) meets the condition.
Status wait_for_gaze(WebDriverSession& page, const std::string& condition) {
  auto met = page.wait_for(std::string("const p = ") + kStagePet +
                               "; if (p === null || !p.dataset.gaze) return false;"
                               " const [x, y] = p.dataset.gaze.split(',').map(Number); return " +
                               condition + ";",
                           30s);
  if (!met) return failure(met.error());
  return {};
}

// The stage pet draws, and X shows it in the window: the shaded body, its eyes and particles bring
// colours the stage's gradient and glow alone do not have.
Status stage_pet_on_screen(WebDriverSession& page, TestDisplay& display, std::optional<ClientWindow> window) {
  if (!window) return failure("no window");
  auto drawn = page.wait_for(
      std::string("const p = ") + kStagePet + "; return p !== null && Number(p.dataset.frames) > 3;", 60s);
  if (!drawn) return failure(drawn.error());
  // Read again while the pet's shown canvas changes hands (its live canvas and its pictures' take
  // turns on a software renderer): once seen with one reading against the other, the pet is drawn.
  std::string seen;
  for (int reading = 0; reading < 10; ++reading) {
    auto colours = drawn_colours(page, display.get(), *window, kStagePet,
                                 std::string(kStagePet) + ".querySelector('canvas:not([hidden])')");
    if (!colours) return failure(colours.error());
    const auto [without, with] = *colours;
    if (with > without + kDrawnColoursMore) return {};
    seen += (seen.empty() ? "" : "; ") + std::string("stage alone ") + std::to_string(without) +
            " colours, with the pet " + std::to_string(with);
  }
  return failure(seen);
}

TEST_F(PetOnScreen, IsDrawnIntoTheWindowAndLooksAtAPointerOutsideIt) {
  TestDisplay display;
  ASSERT_TRUE(display);
  Status shown = stage_pet_on_screen(page(), display, program_->window());
  ASSERT_TRUE(shown) << shown.error();
  auto window = program_->window();
  ASSERT_TRUE(window);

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

// Each collapse and expansion unmounts one pet and mounts another, each with a WebGL context of its
// own; the web view keeps only a few live contexts on a page and silently takes the oldest one away
// from a page that does not give them back.
TEST_F(PetOnScreen, StillDrawsAfterTwentyCollapsesAndExpansions) {
  // A context taken from a canvas still on the page is counted; a pet that goes away gives its own
  // back after its canvas has left the page, so that loss is not.
  ASSERT_TRUE(
      page().execute("window.__lostContexts = 0; document.addEventListener('webglcontextlost',"
                     " () => { window.__lostContexts += 1; }, true);"));
  const auto pet_in = [](const std::string& place) {
    return "const p = document.querySelector('" + place +
           " .dorv-canvas'); return p !== null && "
           "(p.dataset.renderError === 'true' || p.querySelector('canvas') !== null);";
  };
  const auto failed = [](const std::string& place) {
    return page()
        .execute("const p = document.querySelector('" + place + " .dorv-canvas'); return p ? p.outerHTML : null;")
        .value_or(Json("(unread)"))
        .dump();
  };
  for (int cycle = 0; cycle < 20; ++cycle) {
    auto collapse = page().wait_for_element("button[aria-label='Collapse Dorv']");
    ASSERT_TRUE(collapse) << "cycle " << cycle << ": " << collapse.error();
    ASSERT_TRUE(page().click(*collapse));
    auto docked = page().wait_for(pet_in(".dock-pet"), 60s);
    ASSERT_TRUE(docked) << "cycle " << cycle << ": " << docked.error() << " " << failed(".dock-pet");
    // A click lands where the button is drawn: the window first takes each view's size.
    auto narrowed = page().wait_for("return innerWidth <= 520;", 30s);
    ASSERT_TRUE(narrowed) << "cycle " << cycle << ": the window kept the full panel's size";
    auto open = page().wait_for_element("button[aria-label='Open full menu']");
    ASSERT_TRUE(open) << "cycle " << cycle << ": " << open.error();
    ASSERT_TRUE(page().click(*open));
    auto staged = page().wait_for(pet_in(".stage"), 60s);
    ASSERT_TRUE(staged) << "cycle " << cycle << ": " << staged.error() << " " << failed(".stage");
    ASSERT_TRUE(grown()) << "cycle " << cycle << ": the window kept the dock's size";
    auto refused = page().execute(std::string("return ") + kStagePet + ".dataset.renderError === 'true';");
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_FALSE(refused->get<bool>()) << "cycle " << cycle << ": the web view refused a new context";
  }
  TestDisplay display;
  ASSERT_TRUE(display);
  Status shown = stage_pet_on_screen(page(), display, program_->window());
  EXPECT_TRUE(shown) << shown.error();
  auto lost =
      page().execute(std::string("return [window.__lostContexts, ") + kStagePet + ".dataset.contextLost ?? null];");
  ASSERT_TRUE(lost) << lost.error();
  EXPECT_EQ((*lost)[0], 0) << "contexts taken from pets on the page";
  EXPECT_EQ((*lost)[1], nullptr);
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

// Where the CPU draws the page's WebGL, the idle pet nobody acts on plays its breath from pictures
// in a 2D canvas in the live canvas's place; a poke brings the live canvas back in the same frame
// and lets the pictures go.
TEST_F(PetOnScreen, PlaysItsIdleBreathFromPicturesAndIsLiveAgainWhenPoked) {
  auto kind = invoke("shell:app.renderer", Json::object());
  ASSERT_TRUE(kind) << kind.error();
  if (*kind != Json({{"ok", "software"}})) GTEST_SKIP() << "a GPU draws the pet live: " << kind->dump();
  TestDisplay display;
  ASSERT_TRUE(display);
  display.move_pointer(0, DisplayHeight(display.get(), DefaultScreen(display.get())) - 1);
  const std::string canvases = std::string("[...") + kStagePet + ".querySelectorAll('canvas')].map((c) => c.hidden)";
  auto playing = page().wait_for(
      std::string("return ") + kStagePet + "?.dataset.loop === 'playing' ? " + canvases + " : null;", 90s);
  ASSERT_TRUE(playing) << "the idle pet never played its pictures: " << playing.error();
  EXPECT_EQ(*playing, Json::array({true, false})) << "the live canvas hidden, the pictures shown";
  Status shown = stage_pet_on_screen(page(), display, program_->window());
  EXPECT_TRUE(shown) << "the pictures on screen: " << shown.error();
  auto counting =
      page().wait_for(std::string("const p = ") + kStagePet +
                      "; const from = Number(p.dataset.frames); return new Promise((done) => setTimeout("
                      "() => done(p.dataset.loop === 'playing' && Number(p.dataset.frames) > from), 1000));");
  EXPECT_TRUE(counting) << "the pictures played are not counted as frames: " << counting.error();

  auto pet = page().wait_for_element(".stage .dorv-canvas");
  ASSERT_TRUE(pet) << pet.error();
  ASSERT_TRUE(page().click(*pet));
  auto live = page().wait_for(std::string("const p = ") + kStagePet +
                                  "; return p.dataset.mood === 'wake' ? [p.dataset.loop, " + canvases + "] : null;",
                              30s);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(*live, Json::array({"live", Json::array({false})})) << "the live canvas alone, the pictures let go";

  // The click was given without the pointer, which stays away: the web view still knows the click's
  // place, and tells it again when the pictures take the live canvas's place. Back to idle, the pet
  // takes its pictures once and plays them (its switches since the poke's).
  auto again = page().wait_for(std::string("return ") + kStagePet + "?.dataset.loop === 'playing';", 90s);
  ASSERT_TRUE(again) << "the idle pet never played its pictures again: " << again.error();
  auto since = page().execute(std::string("const log = ") + kStagePet +
                              ".dataset.loopLog.split('; '); return log.slice(log.findLastIndex("
                              "(entry) => entry.endsWith('>live mood')) + 1).map((entry) => entry.split(' ')[1]);");
  ASSERT_TRUE(since) << since.error();
  EXPECT_EQ(*since, Json::array({"live>capturing", "capturing>playing"})) << "the switches since the poke";
}

// Nobody sees a window on another workspace or unmapped by another program, nor any window while
// the screen saver has the screen: the page still runs (the web view takes it to be shown), but the
// pet draws nothing until the window is back or the screen lit again. Under Xvfb the screen saver
// leaves the window mapped, unobscured and its pixels as they were: the program hears of it from the
// screen saver's own events alone. The page's own animation frames are the measure while away: 60
// of them, in which the idle pet draws some 7 frames when it draws for nobody.
TEST_F(PetOnScreen, DrawsNothingWhileTheWindowIsAwayOrTheScreenDarkAndDrawsOnItsReturn) {
  TestDisplay display;
  ASSERT_TRUE(display);
  auto window = program_->window();
  ASSERT_TRUE(window);
  const unsigned long id = window->id;
  // A case that fails midway leaves the next suites a lit screen.
  struct LitAgain {
    TestDisplay& display;
    ~LitAgain() { display.screen_saver(false); }
  } lit_again{display};
  const auto unmapped = [&] { return display.wait_for_desktop([&] { return !display.is_viewable(id); }); };
  struct Away {
    const char* name;
    std::function<bool()> go;  // false: the window stayed in view
    std::function<void()> back;
  };
  const Away ways[] = {
      {"another workspace",
       [&] {
         switch_workspace(display.get(), 1);
         return unmapped();
       },
       [&] { switch_workspace(display.get(), 0); }},
      {"unmapped by another program",
       [&] {
         display.unmap(id);
         return unmapped();
       },
       [&] { display.map(id); }},
      {"the screen saver started",
       [&] {
         display.screen_saver(true);
         return true;
       },
       [&] { display.screen_saver(false); }},
  };
  const std::string frames = std::string("Number(") + kStagePet + ".dataset.frames)";
  for (const Away& away : ways) {
    SCOPED_TRACE(away.name);
    auto drawing =
        page().wait_for(std::string("return ") + kStagePet + ".dataset.seen === 'true' && " + frames + " > 3;", 60s);
    ASSERT_TRUE(drawing) << drawing.error();
    ASSERT_TRUE(away.go()) << "the window stayed in view";
    auto told = page().wait_for(std::string("return ") + kStagePet + ".dataset.seen === 'false';", 30s);
    ASSERT_TRUE(told) << "the page never heard the window went out of sight: " << told.error();
    auto counted = page().execute("return (async () => { const before = " + frames +
                                  "; for (let i = 0; i < 60; i += 1) await new Promise((done) => "
                                  "requestAnimationFrame(done)); return [before, " +
                                  frames + "]; })();");
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ((*counted)[0], (*counted)[1]) << "frames drawn while away";
    const long left_at = (*counted)[1].get<long>();
    away.back();
    auto again = page().wait_for("return " + frames + " > " + std::to_string(left_at) + ";", 30s);
    EXPECT_TRUE(again) << "the pet did not draw again once the window was back: " << again.error();
  }
  Status shown = stage_pet_on_screen(page(), display, program_->window());
  EXPECT_TRUE(shown) << shown.error();
}

// The start-up benchmark's figures without the pet come from the launcher opening its page with the
// page's flag: the flag reaches the page, and the panel starts and grows as it does without it.
class PetFlaggedOff : public RealProgramSuite<PetFlaggedOff> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "pet-off"; }
  static Status open(RealProgram& program) {
    program.open_at("?pet=off");
    return open_full_panel(program);
  }
};

TEST_F(PetFlaggedOff, TheLaunchersPageAddressReachesThePageAndThePanelStillStarts) {
  auto address = page().execute("return location.href;");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, Json("dorv://localhost/?pet=off"));
  auto placeholder = page().execute(std::string("const p = ") + kStagePet +
                                    "; return p !== null && p.querySelector('.loading') !== null;");
  ASSERT_TRUE(placeholder) << placeholder.error();
  EXPECT_EQ(*placeholder, Json(true)) << "the stage keeps the pet's place with its initial";
}

}  // namespace
}  // namespace dorv::test
