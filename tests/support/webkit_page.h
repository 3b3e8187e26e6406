#pragma once
// Reaching the real window from a test in the same process, as the program's user would see it:
// the GLib main loop, the page's own script context and the window's id on the X display. The
// program keeps no door for this; the test finds its window among GTK's top-levels by its label.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace dorv::test {

// Iterates the main loop on the calling thread until `done` holds or the time runs out.
bool pump_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
inline void pump_main_loop_for(std::chrono::milliseconds time) {
  pump_main_loop_until([] { return false; }, time);
}

// Runs an async function body (it may `await`) in the page of window `label` and answers its
// JSON-able result, or the script's error text.
Result<Json> run_page_script(std::string_view label, const std::string& body,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

// The X11 window id of window `label`; 0 when it has none.
unsigned long x11_window_id(std::string_view label);

}  // namespace dorv::test
