// How many colours X shows over a page element with a WebGL canvas hidden and then shown: a drawn
// pet (shaded body, eyes, halo, particles) brings far more colours than the flat card or stage
// behind it, so the difference tells that the picture reached the screen.
#pragma once

#include <chrono>
#include <string>

#include "e2e/webdriver.h"
#include "support/x11_windows.h"

namespace dorv::test {

// How many more colours a drawn pet brings at the least.
inline constexpr int kDrawnColoursMore = 100;

struct DrawnColours {
  int without = 0;
  int with = 0;
};

// `element` and `canvas` are script expressions for the element whose box is read and the canvas
// that is hidden and shown again. Waits until the shown canvas brings kDrawnColoursMore colours,
// for at most a generous bound, and gives the last readings either way.
inline Result<DrawnColours> drawn_colours(WebDriverSession& page, _XDisplay* display, const ClientWindow& window,
                                          const std::string& element, const std::string& canvas) {
  auto box =
      page.execute("const r = (" + element + ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  if (!box) return failure(box.error());
  const int left = window.x + static_cast<int>((*box)[0].get<double>());
  const int top = window.y + static_cast<int>((*box)[1].get<double>());
  const int width = static_cast<int>((*box)[2].get<double>());
  const int height = static_cast<int>((*box)[3].get<double>());
  // The compositor shows a change some frames later: the reading without the canvas is taken once
  // the readings stop changing (what is left is still), the one with it once the drawing shows. A
  // reading follows each drawing in the box that the X server reports; the page's script answers
  // once the page has drawn two frames since the change.
  const auto read = [&] { return distinct_colours(display, left, top, width, height); };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ScreenDamage damage;
  if (!damage) return failure("the X server reports no drawing (no DAMAGE extension)");
  const auto next_frame = [&] { return damage.wait(left, top, width, height, until); };
  const auto set_visibility = [&](const char* value) {
    return page.execute("(" + canvas + ").style.visibility = '" + value +
                        "'; return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
                        "done(true))));");
  };
  DrawnColours colours;
  if (auto hidden = set_visibility("hidden"); !hidden) return failure(hidden.error());
  // Three equal readings in a row: a live drawing's count changes from frame to frame.
  for (int previous = -1, same = 0;; previous = colours.without) {
    colours.without = read();
    same = colours.without == previous ? same + 1 : 0;
    if (same == 2 || !next_frame()) break;
  }
  if (auto shown = set_visibility(""); !shown) return failure(shown.error());
  while ((colours.with = read()) <= colours.without + kDrawnColoursMore && next_frame()) {
  }
  return colours;
}

}  // namespace dorv::test
