// How many colours X shows over a page element with a WebGL canvas hidden and then shown: a drawn
// pet (shaded body, eyes, halo, particles) brings far more colours than the flat card or stage
// behind it, so the difference tells that the picture reached the screen.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "e2e/webdriver.h"
#include "support/x11_windows.h"

namespace dorv::test {

struct DrawnColours {
  int without = 0;
  int with = 0;
};

// `element` and `canvas` are script expressions for the element whose box is read and the canvas
// that is hidden and shown again.
inline Result<DrawnColours> drawn_colours(WebDriverSession& page, _XDisplay* display, const ClientWindow& window,
                                          const std::string& element, const std::string& canvas) {
  auto box = page.execute("const r = (" + element + ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  if (!box) return failure(box.error());
  const int left = window.x + static_cast<int>((*box)[0].get<double>());
  const int top = window.y + static_cast<int>((*box)[1].get<double>());
  const int width = static_cast<int>((*box)[2].get<double>());
  const int height = static_cast<int>((*box)[3].get<double>());
  // The compositor needs a moment to show the change.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); };
  DrawnColours colours;
  if (auto hidden = page.execute("(" + canvas + ").style.visibility = 'hidden';"); !hidden) return failure(hidden.error());
  settle();
  colours.without = distinct_colours(display, left, top, width, height);
  if (auto shown = page.execute("(" + canvas + ").style.visibility = '';"); !shown) return failure(shown.error());
  settle();
  colours.with = distinct_colours(display, left, top, width, height);
  return colours;
}

}  // namespace dorv::test
