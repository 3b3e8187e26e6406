// The first view comes with the entry page's own markup, so the window shows the panel before the
// script has run; the script then takes that markup over. Whoever looks must not see the hand-over:
// the same texts in the same places, and the same picture on the X server.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/real_program_suite.h"
#include "support/folder_watch.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// A binary PPM (P6) as the screenshot tool writes it, 8 or 16 bits a sample, kept at 8.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

Result<Picture> read_ppm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Picture picture;
  int depth = 0;
  in >> magic >> picture.width >> picture.height >> depth;
  in.get();
  if (!in || magic != "P6" || (depth != 255 && depth != 65535) || picture.width <= 0 || picture.height <= 0) {
    return failure("not a binary PPM: " + path.string());
  }
  const std::size_t samples = static_cast<std::size_t>(picture.width) * picture.height * 3;
  const std::size_t bytes_per_sample = depth == 255 ? 1 : 2;
  std::vector<std::uint8_t> raw(samples * bytes_per_sample);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  if (!in) return failure("a short PPM: " + path.string());
  // Sixteen-bit samples are big-endian: the high byte is the 8-bit value.
  picture.rgb.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) picture.rgb[i] = raw[i * bytes_per_sample];
  return picture;
}

// The panel's lower corners are rounded with this radius; outside the curve the window is
// see-through, and what shows there (and in the curve's blended edge) is not the page's own.
constexpr int kCornerRadius = 24;

bool in_lower_corner(const Picture& picture, int x, int y) {
  return y >= picture.height - kCornerRadius && (x < kCornerRadius || x >= picture.width - kCornerRadius);
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Pixels of the page (the lower corners and the areas left out) whose colour differs by more than
// `tolerance` in any channel. Both pictures have the same size.
std::size_t differing_pixels(const Picture& a, const Picture& b, int tolerance, const std::vector<Area>& left_out) {
  std::size_t differing = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (in_lower_corner(a, x, y)) continue;
      if (std::ranges::any_of(left_out, [&](const Area& area) { return area.holds(x, y); })) continue;
      const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
      for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(int{a.rgb[at + c]} - int{b.rgb[at + c]}) > tolerance) {
          ++differing;
          break;
        }
      }
    }
  }
  return differing;
}

// Every element of the interface with its place, and the text the page shows. What a pet's box
// holds is left out: the pet's chunk arrives after the first view and draws into the initial's place,
// sooner or later (the pets are hidden first, so their text is not in the page's shown text either).
// The same once more without what shows the mood (the caption and the quick moods), with their areas:
// a fresh start's welcome ends 2.6 s after the page starts, which on a loaded machine can come while
// the picture settles, and that change is the welcome's, not the hand-over's.
constexpr const char* kLayout = R"JS(
  const root = document.getElementById('root');
  const inside = (element, selector) => element.parentElement?.closest(selector) != null;
  const MOOD = '.companion-caption, .quick-emotions';
  const measure = (withMood) => {
    const hidden = withMood ? [] : [...root.querySelectorAll(MOOD)];
    hidden.forEach((element) => { element.style.visibility = 'hidden'; });
    const text = root.innerText;
    hidden.forEach((element) => { element.style.visibility = ''; });
    const boxes = [...root.querySelectorAll('*')]
      .filter((element) => !inside(element, '.dorv-canvas') && (withMood || !inside(element, MOOD)))
      .map((element) => {
        const box = element.getBoundingClientRect();
        return [element.tagName.toLowerCase(), element.getAttribute('class') || '',
                Math.round(box.x), Math.round(box.y), Math.round(box.width), Math.round(box.height)].join(' ');
      });
    return {text, boxes};
  };
  const moodAreas = [...root.querySelectorAll(MOOD)].map((element) => {
    const box = element.getBoundingClientRect();
    return [Math.floor(box.x), Math.floor(box.y), Math.ceil(box.width) + 1, Math.ceil(box.height) + 1];
  });
  return {whole: measure(true), besidesMood: measure(false), moodAreas,
          mood: root.querySelector('.app')?.dataset.mood ?? '', width: innerWidth, height: innerHeight};
)JS";

// Answers once the page's running animations and transitions that end have ended (a lasting one, as
// a pulse, never does) and the page has drawn two frames after them.
constexpr const char* kSettled = R"JS(
  return (async () => {
    const ending = document.getAnimations().filter((animation) =>
      animation.playState === 'running' && animation.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(ending.map((animation) => animation.finished.catch(() => null)));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return true;
  })();
)JS";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class FirstView : public RealProgramSuite<FirstView> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "first-view"; }
};

TEST_F(FirstView, ShowsTheSameTextAndLayoutBeforeAndAfterTheScriptRuns) {
  // After: the page as the program shows it once its script has taken the markup over, at the full
  // panel's size (the page asks for that size itself).
  ASSERT_TRUE(program_->wait_for_window([](const ClientWindow& w) { return w.width == 920 && w.height == 820; }))
      << "the window never took the full panel's size";
  auto fonts =
      page().wait_for("return innerWidth === 920 && innerHeight === 820 && document.fonts.status === 'loaded';");
  ASSERT_TRUE(fonts) << fonts.error();
  ASSERT_TRUE(program_->hide_pets());
  auto after = page().execute(kLayout);
  ASSERT_TRUE(after) << after.error();
  const auto after_file = program_->output() / "after-script.ppm";
  ASSERT_TRUE(program_->save_settled_screen(after_file));
  // The mood (the welcome's or its end's) once the picture has settled.
  auto mood_then = page().execute("return document.querySelector('#root > .app')?.dataset.mood ?? '';");
  ASSERT_TRUE(mood_then) << mood_then.error();

  // Before: the same window showing the built entry page as it comes, with its script tags taken out
  // so that only its markup and styles draw (the document written afresh, as a page load would).
  const std::string entry = read_text(DORV_E2E_ENTRY_PAGE);
  ASSERT_NE(entry.find("<div id=\"root\" class=\"native\"><div"), std::string::npos)
      << "the entry page does not carry the first view";
  std::string markup_only = std::regex_replace(entry, std::regex("<script[^>]*>[^<]*</script>"), "");
  ASSERT_EQ(markup_only.find("<script"), std::string::npos);
  auto written = page().execute(
      "document.open(); document.write(arguments[0]); document.close();"
      "return document.querySelectorAll('script').length;",
      Json::array({markup_only}));
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(*written, 0);
  auto loaded = page().wait_for(
      "return document.querySelector('.brand-mark') !== null && document.fonts.status === 'loaded'"
      " && [...document.styleSheets].length > 0;");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(program_->hide_pets());
  auto before = page().execute(kLayout);
  ASSERT_TRUE(before) << before.error();
  const auto before_file = program_->output() / "before-script.ppm";
  ASSERT_TRUE(program_->save_settled_screen(before_file));

  // The markup is a fresh start's, in the welcome's mood. When the welcome had ended by the time the
  // script's picture settled, what shows the mood is compared no further.
  EXPECT_EQ((*before)["mood"], "greeting");
  const bool welcome_over = *mood_then != "greeting";
  std::vector<Area> left_out;
  if (welcome_over) {
    for (const auto& area : (*after)["moodAreas"]) left_out.push_back({area[0], area[1], area[2], area[3]});
    ASSERT_EQ((*before)["moodAreas"], (*after)["moodAreas"]);
  }
  const char* compared = welcome_over ? "besidesMood" : "whole";
  EXPECT_EQ((*before)[compared]["text"], (*after)[compared]["text"]);
  EXPECT_EQ((*before)["width"], (*after)["width"]);
  EXPECT_EQ((*before)["height"], (*after)["height"]);
  EXPECT_EQ((*before)[compared]["boxes"], (*after)[compared]["boxes"])
      << "an element moved or changed size when the script ran";

  auto before_picture = read_ppm(before_file);
  auto after_picture = read_ppm(after_file);
  ASSERT_TRUE(before_picture) << before_picture.error();
  ASSERT_TRUE(after_picture) << after_picture.error();
  ASSERT_EQ(before_picture->width, after_picture->width);
  ASSERT_EQ(before_picture->height, after_picture->height);
  // The same picture: no pixel more than a few rounding steps apart (once the pets' WebGL layers are
  // on the page, the compositor blends a few curved edges up to five steps differently).
  EXPECT_EQ(differing_pixels(*before_picture, *after_picture, 6, left_out), 0u)
      << "see " << before_file << " and " << after_file;

  // The page the test wrote has no script; the program's own page comes back for any later use.
  ASSERT_TRUE(page().navigate("dorv://localhost/"));
  EXPECT_TRUE(page().wait_for_element(".brand-mark"));
}

// A program of its own: what the page stores must not reach the fresh start the suite above compares.
class ReturningUser : public RealProgramSuite<ReturningUser> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "returning-user"; }
};

// A returning user's stored look (here the light Porcelain theme, welcomed before) is in the first
// view from its first frame on: the page told the program its look, and the program serves the entry
// page in it and paints the window in its panel colour, so no picture shows the fresh start's dark
// Sage panel while the interface loads. Every picture of the screen is read from the start of the
// program until a moment after its page is ready.
TEST_F(ReturningUser, SeesTheirStoredThemeFromTheFirstFrame) {
  // The page is ready, so it has written its settings once already; these stay. Loaded again, the
  // page starts in them and tells the program, which keeps them in its data folder.
  auto stored = page().execute(
      "localStorage.setItem('dorv.settings', JSON.stringify({theme: 'white'}));"
      "localStorage.setItem('dorv.welcomed', 'yes'); return localStorage.length;");
  ASSERT_TRUE(stored) << stored.error();
  const std::filesystem::path kept = program_->app_data() / "first-look.json";
  // The page tells its look when it starts; the program then writes the file whole under another
  // name and renames it, once for each look it is told.
  FolderWatch folder(kept.parent_path());
  ASSERT_TRUE(page().navigate("dorv://localhost/"));
  ASSERT_TRUE(page().wait_for_element(".brand-mark"));
  const auto is_kept = [&](std::string_view name) { return name == kept.filename().string(); };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (read_text(kept).find("\"theme\":\"white\"") == std::string::npos &&
         folder.wait_for(
             IN_MOVED_TO, is_kept,
             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
  }
  ASSERT_TRUE(program_->stop());
  ASSERT_NE(read_text(kept).find("\"theme\":\"white\""), std::string::npos) << "the program kept no look: " << kept;

  // More colours than a bare or see-through window shows: text is on the screen.
  constexpr int kContentColours = 8;
  ScreenWatch watch(kContentColours);
  Status started = program_->start();
  if (started) started = grown();
  if (started) {
    auto taken_over = page().wait_for(
        "return document.querySelector('#root > .app')?.dataset.theme === 'white'"
        " && document.querySelector('.companion-caption h2')?.textContent === 'Just here'"
        " && document.fonts.status === 'loaded';");
    if (!taken_over) started = failure(taken_over.error());
  }
  // The interface has taken over; what the screen shows meanwhile settles once the page's finite
  // animations and transitions have run out and it has drawn two frames after them (by then the
  // last of them is on the screen). The watch takes one more picture after that.
  if (started) {
    auto settled = page().execute(kSettled);
    if (!settled) started = failure(settled.error());
  }
  const std::vector<ScreenTone> pictures = watch.stop();
  ASSERT_TRUE(started) << started.error();

  std::size_t shown = 0;
  std::vector<std::size_t> dark;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].colours < kContentColours) continue;  // nothing drawn yet
    ++shown;
    if (pictures[i].light <= 0.5) dark.push_back(i);
  }
  EXPECT_TRUE(dark.empty()) << dark.size() << " of " << pictures.size() << " pictures, the first of them picture "
                            << (dark.empty() ? 0 : dark.front()) << " (light share "
                            << (dark.empty() ? 0.0 : pictures[dark.front()].light)
                            << "), show a dark panel: the fresh start's theme, before the stored one";
  EXPECT_GT(shown, 0u) << "no picture of the screen showed the panel";
}

// A program of its own, started afresh with every picture of the screen read from before its start.
class StartingWindow : public RealProgramSuite<StartingWindow> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "starting-window"; }
};

// From the window's first appearance until the whole first view is drawn, the window shows the panel:
// its backdrop in the panel's colour where the page has not drawn yet, and never a blank (white)
// area, at any size it takes. The default theme is dark and draws no white run this long: the widest
// white things it shows (the desktop switch's knob) are far narrower.
TEST_F(StartingWindow, ShowsNoWhiteAreaWhileStarting) {
  ASSERT_TRUE(program_->stop());
  constexpr int kBlankRun = 32;
  ScreenWatch watch(2);
  Status started = program_->start();
  if (started) started = grown();
  if (started) {
    auto drawn =
        page().wait_for("return document.fonts.status === 'loaded' && innerWidth === 920 && innerHeight === 820;");
    if (!drawn) started = failure(drawn.error());
  }
  // The window's last resize and the page's frame at that size reach the screen a few frames later.
  if (started && !program_->save_settled_screen(program_->output() / "started.ppm")) started = failure("never settled");
  const std::vector<ScreenTone> pictures = watch.stop();
  ASSERT_TRUE(started) << started.error();

  std::vector<std::size_t> blank;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].colours > 1) ++shown;
    if (pictures[i].white_run >= kBlankRun) blank.push_back(i);
  }
  EXPECT_TRUE(blank.empty()) << blank.size() << " of " << pictures.size() << " pictures, the first of them picture "
                             << (blank.empty() ? 0 : blank.front()) << " (a white run of "
                             << (blank.empty() ? 0 : pictures[blank.front()].white_run)
                             << " pixels), show a blank area in the window";
  EXPECT_GT(shown, 0u) << "no picture of the screen showed the window";
}

}  // namespace
}  // namespace dorv::test
