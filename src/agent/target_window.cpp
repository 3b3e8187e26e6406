#include "agent/target_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <thread>

#include "common/unicode_text.h"
#include "common/utf8.h"

namespace dorv {
namespace {

// Window types of the desktop's own furniture, which stand for the shell's windows and are never a
// target, and of palettes, menus and the like, which stand for tool windows.
constexpr std::array<std::string_view, 4> kShellTypes{
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_TOOLTIP"};
constexpr std::array<std::string_view, 7> kToolTypes{
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND"};
// The program's own note, which follows the pointer.
constexpr std::string_view kCursorNoteClass = "DorvCursorNote";

// Endings of browsers' executables, the slash included ("/mychrome" is not Chrome).
constexpr std::array<std::string_view, 12> kBrowserExecutables{
    "/chrome",  "/chromium", "/chromium-browser", "/msedge", "/firefox",  "/firefox-esr",
    "/firefox-bin", "/brave", "/opera", "/vivaldi", "/vivaldi-bin", "/google-chrome"};

constexpr std::array<std::string_view, 7> kSensitiveTitleWords{
    "powershell", "command prompt", "windows terminal", "registry editor", "credential", "password",
    "رمز عبور"};
// X11 terminals often title themselves with a path or a command only, so they are also known by
// their class; password managers likewise.
constexpr std::array<std::string_view, 33> kSensitiveClasses{
    "xterm", "uxterm", "xterm-256color", "gnome-terminal", "gnome-terminal-server",
    "org.gnome.terminal", "org.gnome.console", "kgx", "konsole", "org.kde.konsole", "xfce4-terminal",
    "lxterminal", "mate-terminal", "qterminal", "terminator", "tilix", "com.gexperts.tilix",
    "alacritty", "kitty", "urxvt", "rxvt", "st", "st-256color", "foot", "wezterm",
    "org.wezfurlong.wezterm", "sakura", "guake", "tilda", "terminology", "keepassxc",
    "org.keepassxc.keepassxc", "bitwarden"};
constexpr std::array<std::string_view, 5> kSensitivePasswordManagers{
    "1password", "keepass2", "seahorse", "org.gnome.seahorse.application", "kwalletmanager5"};

// Titles and executable paths are read up to this many characters, class names up to the other.
constexpr std::size_t kLongestName = 1024;
constexpr std::size_t kLongestClassName = 256;

constexpr int kFrontChecks = 15;
constexpr auto kFrontCheckPause = std::chrono::milliseconds(20);

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::ranges::find(table, value) != table.end();
}

// What the window rules read of a name: at most `limit` characters, ill-formed bytes each replaced
// by U+FFFD, lower-cased the same way in every locale (a Turkish locale keeps "I" an "i").
std::string lowered_name(std::string_view text, std::size_t limit) {
  return unicode_lower(first_characters(utf8_replacing_invalid(text), limit));
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::min(a1, b1) - std::max(a0, b0);
}

}  // namespace

bool OwnWindows::owns(platform::WindowId window, std::int64_t window_process) const {
  return (window_process != 0 && window_process == process_id) ||
         std::ranges::find(windows, window) != windows.end();
}

bool is_candidate_window(platform::DesktopWindows& desktop, const OwnWindows& own, CaptureArea area,
                         platform::WindowId window) {
  if (window == 0) return false;
  const std::optional<platform::WindowFacts> facts = desktop.facts(window);
  if (!facts || !facts->viewable || facts->minimised) return false;
  if (own.owns(window, facts->process_id)) return false;
  auto has_type = [&](const auto& table) {
    return std::ranges::any_of(facts->types, [&](const std::string& type) { return contains(table, type); });
  };
  if (has_type(kToolTypes)) return false;
  if (facts->on_other_workspace) return false;
  if (has_type(kShellTypes) || facts->class_name == kCursorNoteClass) return false;
  if (!facts->frame) return false;
  const platform::ScreenRect& frame = *facts->frame;
  const std::int64_t area_right = std::int64_t{area.left} + area.width;
  const std::int64_t area_bottom = std::int64_t{area.top} + area.height;
  return overlap(frame.left, frame.right(), area.left, area_right) >= kMinimumOverlapWidth &&
         overlap(frame.top, frame.bottom(), area.top, area_bottom) >= kMinimumOverlapHeight;
}

platform::WindowId select_target_window(platform::DesktopWindows& desktop, const OwnWindows& own,
                                        CaptureArea area) {
  const platform::WindowId active = desktop.active_window();
  if (is_candidate_window(desktop, own, area, active)) return active;
  const std::vector<platform::WindowId> stacking = desktop.stacking_top_down();
  const std::size_t examined = std::min(stacking.size(), kMaximumWindowsExamined);
  for (std::size_t i = 0; i < examined; ++i) {
    if (is_candidate_window(desktop, own, area, stacking[i])) return stacking[i];
  }
  return 0;
}

bool is_browser_window(platform::DesktopWindows& desktop, platform::WindowId window) {
  const std::optional<platform::WindowFacts> facts = desktop.facts(window);
  if (!facts || facts->process_id == 0) return false;
  const std::optional<std::string> executable = desktop.process_executable(facts->process_id);
  if (!executable) return false;
  const std::string path = lowered_name(*executable, kLongestName);
  return std::ranges::any_of(kBrowserExecutables, [&](std::string_view ending) { return path.ends_with(ending); });
}

bool is_sensitive_window(platform::DesktopWindows& desktop, platform::WindowId window) {
  if (window == 0) return false;
  const std::optional<platform::WindowFacts> facts = desktop.facts(window);
  if (!facts) return false;
  const std::string title = lowered_name(facts->title, kLongestName);
  if (title == "run" || std::ranges::any_of(kSensitiveTitleWords, [&](std::string_view word) {
        return title.find(word) != std::string::npos;
      })) {
    return true;
  }
  for (const std::string& name : {facts->class_name, facts->instance_name}) {
    const std::string lowered = lowered_name(name, kLongestClassName);
    if (contains(kSensitiveClasses, lowered) || contains(kSensitivePasswordManagers, lowered)) return true;
  }
  return false;
}

bool bring_window_to_front(platform::DesktopWindows& desktop, platform::WindowId window) {
  if (window != 0 && desktop.active_window() == window) return true;
  // One request through the window manager, which raises and focuses; nothing to attach on X11.
  desktop.request_activation(window);
  for (int check = 0; check < kFrontChecks; ++check) {
    if (window != 0 && desktop.active_window() == window) return true;
    std::this_thread::sleep_for(kFrontCheckPause);
  }
  return false;
}

std::string window_class_name(platform::DesktopWindows& desktop, platform::WindowId window) {
  const std::optional<platform::WindowFacts> facts = desktop.facts(window);
  if (!facts) return {};
  return std::string(first_characters(utf8_replacing_invalid(facts->class_name), kLongestClassName));
}

}  // namespace dorv
