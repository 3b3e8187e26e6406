#pragma once
// A desktop described in memory, for the rules over windows that a real window manager cannot be
// made to show cheaply (thousands of windows, a window that will not come to the front, another
// workspace). The X11 tests use the real desktop.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"

namespace dorv::test {

class FakeDesktopWindows final : public platform::DesktopWindows {
 public:
  // Topmost first.
  std::vector<platform::WindowId> stacking;
  std::map<platform::WindowId, platform::WindowFacts> windows;
  std::map<std::int64_t, std::string> executables;
  std::map<std::int64_t, std::vector<std::string>> arguments;
  // Processes whose focus rests on a password text, as the accessibility bus would tell.
  std::vector<std::int64_t> password_focus;
  platform::WindowId active = 0;
  // How many activation requests it takes before the window manager grants one; nothing: never.
  std::optional<int> grant_after = 1;
  int activation_requests = 0;
  int active_reads = 0;
  std::optional<platform::ScreenRect> monitor;
  platform::ScreenRect screen{0, 0, 1920, 1080};
  std::optional<platform::ScreenPoint> pointer;
  bool escape = false;

  // A plain, viewable window of its own process with this frame, topmost so far.
  platform::WindowFacts& add(platform::WindowId id, platform::ScreenRect frame, std::int64_t process_id = 4242) {
    stacking.insert(stacking.begin(), id);
    platform::WindowFacts& facts = windows[id];
    facts.viewable = true;
    facts.process_id = process_id;
    facts.frame = frame;
    facts.types = {"_NET_WM_WINDOW_TYPE_NORMAL"};
    return facts;
  }

  platform::WindowId active_window() override {
    ++active_reads;
    return active;
  }
  std::vector<platform::WindowId> stacking_top_down() override { return stacking; }
  std::optional<platform::WindowFacts> facts(platform::WindowId window) override {
    auto found = windows.find(window);
    if (found == windows.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> process_executable(std::int64_t process_id) override {
    auto found = executables.find(process_id);
    if (found == executables.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::vector<std::string>> process_arguments(std::int64_t process_id) override {
    auto found = arguments.find(process_id);
    if (found == arguments.end()) return std::nullopt;
    return found->second;
  }
  bool focus_in_password_text(std::int64_t process_id) override {
    return process_id == 0
               ? !password_focus.empty()
               : std::find(password_focus.begin(), password_focus.end(), process_id) != password_focus.end();
  }
  bool request_activation(platform::WindowId window) override {
    ++activation_requests;
    if (grant_after && activation_requests >= *grant_after) active = window;
    return true;
  }
  std::optional<platform::ScreenRect> monitor_of_window(platform::WindowId) override { return monitor; }
  std::optional<platform::ScreenRect> monitor_at(platform::ScreenPoint) override { return monitor; }
  platform::ScreenRect primary_screen() override { return screen; }
  std::optional<platform::ScreenPoint> pointer_position() override { return pointer; }
  bool escape_down() override { return escape; }
  bool wait_until_off_screen(platform::WindowId, std::chrono::milliseconds) override { return true; }
};

}  // namespace dorv::test
