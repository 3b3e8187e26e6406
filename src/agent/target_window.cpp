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
constexpr std::array<std::string_view, 4> kShellTypes{"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
                                                      "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                                      "_NET_WM_WINDOW_TYPE_TOOLTIP"};
constexpr std::array<std::string_view, 7> kToolTypes{
    "_NET_WM_WINDOW_TYPE_TOOLBAR",    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_MENU",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND"};
// The program's own note, which follows the pointer.
constexpr std::string_view kCursorNoteClass = "DorvCursorNote";

// Endings of browsers' executables, the slash included ("/mychrome" is not Chrome).
constexpr std::array<std::string_view, 12> kBrowserExecutables{
    "/chrome", "/chromium", "/chromium-browser", "/msedge",      "/firefox",      "/firefox-esr", "/firefox-bin",
    "/brave",  "/opera",    "/vivaldi",          "/vivaldi-bin", "/google-chrome"};

constexpr std::array<std::string_view, 7> kSensitiveTitleWords{
    "powershell", "command prompt", "windows terminal", "registry editor", "credential", "password", "رمز عبور"};
// X11 terminals often title themselves with a path or a command only, so they are also known by
// their class; password managers likewise.
constexpr std::array<std::string_view, 33> kSensitiveClasses{"xterm",
                                                             "uxterm",
                                                             "xterm-256color",
                                                             "gnome-terminal",
                                                             "gnome-terminal-server",
                                                             "org.gnome.terminal",
                                                             "org.gnome.console",
                                                             "kgx",
                                                             "konsole",
                                                             "org.kde.konsole",
                                                             "xfce4-terminal",
                                                             "lxterminal",
                                                             "mate-terminal",
                                                             "qterminal",
                                                             "terminator",
                                                             "tilix",
                                                             "com.gexperts.tilix",
                                                             "alacritty",
                                                             "kitty",
                                                             "urxvt",
                                                             "rxvt",
                                                             "st",
                                                             "st-256color",
                                                             "foot",
                                                             "wezterm",
                                                             "org.wezfurlong.wezterm",
                                                             "sakura",
                                                             "guake",
                                                             "tilda",
                                                             "terminology",
                                                             "keepassxc",
                                                             "org.keepassxc.keepassxc",
                                                             "bitwarden"};
constexpr std::array<std::string_view, 5> kSensitivePasswordManagers{
    "1password", "keepass2", "seahorse", "org.gnome.seahorse.application", "kwalletmanager5"};

// Programs that exist to ask for a secret: the keyring's and GnuPG's prompts, the askpass helpers of
// ssh, and polkit's authentication agents. Their titles rarely say "password" ("Unlock keyring",
// "OpenSSH"), so they are known by their WM_CLASS, either part, or by their executable's name (a
// toolkit's class says nothing: pinentry-fltk's is "FLTK").
constexpr std::array<std::string_view, 20> kAuthenticationPrompts{"gcr-prompter",
                                                                  "gnome-keyring-prompt",
                                                                  "pinentry",
                                                                  "pinentry-gtk-2",
                                                                  "pinentry-gnome3",
                                                                  "pinentry-qt",
                                                                  "pinentry-qt5",
                                                                  "pinentry-fltk",
                                                                  "x11-ssh-askpass",
                                                                  "sshaskpass",
                                                                  "gnome-ssh-askpass",
                                                                  "ssh-askpass",
                                                                  "ssh-askpass-fullscreen",
                                                                  "ksshaskpass",
                                                                  "lxqt-openssh-askpass",
                                                                  "polkit-gnome-authentication-agent-1",
                                                                  "polkit-mate-authentication-agent-1",
                                                                  "polkit-kde-authentication-agent-1",
                                                                  "lxpolkit",
                                                                  "lxqt-policykit-agent"};
// Dialog programs of shell scripts, which ask for a secret only when started for one.
constexpr std::array<std::string_view, 2> kDialogPrograms{"zenity", "yad"};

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

// Whether a dialog program's arguments ask for text that is not shown: zenity's --password,
// --hide-text and --add-password (of a form), yad's --hide-text and a form field of type H
// ("--field=PIN:H").
bool asks_for_hidden_text(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--password" || argument == "--hide-text" || argument.starts_with("--add-password")) return true;
    std::string_view field;
    if (argument.starts_with("--field="))
      field = argument.substr(8);
    else if (argument == "--field" && i + 1 < arguments.size())
      field = arguments[i + 1];
    const std::size_t type = field.rfind(':');
    if (type != std::string_view::npos && field.substr(type + 1) == "H") return true;
  }
  return false;
}

std::string executable_name(platform::DesktopWindows& desktop, std::int64_t process_id) {
  const std::optional<std::string> executable = desktop.process_executable(process_id);
  if (!executable) return {};
  const std::string path = lowered_name(*executable, kLongestName);
  return path.substr(path.rfind('/') + 1);
}

// A prompt for a secret, known by its program, or a dialog program started to ask for one (when
// its arguments cannot be read, it may be).
bool is_secret_prompt(platform::DesktopWindows& desktop, const platform::WindowFacts& facts) {
  std::vector<std::string> names{lowered_name(facts.class_name, kLongestClassName),
                                 lowered_name(facts.instance_name, kLongestClassName)};
  if (facts.process_id != 0) names.push_back(executable_name(desktop, facts.process_id));
  if (std::ranges::any_of(names, [](const std::string& name) { return contains(kAuthenticationPrompts, name); })) {
    return true;
  }
  if (!std::ranges::any_of(names, [](const std::string& name) { return contains(kDialogPrograms, name); }))
    return false;
  const auto arguments = facts.process_id != 0 ? desktop.process_arguments(facts.process_id) : std::nullopt;
  return !arguments || asks_for_hidden_text(*arguments);
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::min(a1, b1) - std::max(a0, b0);
}

}  // namespace

bool OwnWindows::owns(platform::WindowId window, std::int64_t window_process) const {
  return (window_process != 0 && window_process == process_id) || std::ranges::find(windows, window) != windows.end();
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

platform::WindowId select_target_window(platform::DesktopWindows& desktop, const OwnWindows& own, CaptureArea area) {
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
  if (is_secret_prompt(desktop, *facts)) return true;
  // Any other program may hold the focus in a field that hides its text (a browser's login form,
  // a settings page); where the accessibility bus answers, it tells.
  return desktop.focus_in_password_text(facts->process_id);
}

bool secret_prompt_above(platform::DesktopWindows& desktop, const OwnWindows& own, platform::WindowId window) {
  std::optional<platform::WindowFacts> target;
  if (window != 0) {
    target = desktop.facts(window);
    if (!target) return false;
  }
  const std::vector<platform::WindowId> stacking = desktop.stacking_top_down();
  const std::size_t examined = std::min(stacking.size(), kMaximumWindowsExamined);
  for (std::size_t i = 0; i < examined && stacking[i] != window; ++i) {
    const std::optional<platform::WindowFacts> facts = desktop.facts(stacking[i]);
    if (!facts || !facts->viewable || facts->minimised || facts->on_other_workspace) continue;
    if (own.owns(stacking[i], facts->process_id)) continue;
    // A window whose place cannot be read may lie anywhere over the target.
    if (target && facts->frame && target->frame) {
      const platform::ScreenRect& above = *facts->frame;
      const platform::ScreenRect& below = *target->frame;
      if (overlap(above.left, above.right(), below.left, below.right()) <= 0 ||
          overlap(above.top, above.bottom(), below.top, below.bottom()) <= 0) {
        continue;
      }
    }
    if (is_secret_prompt(desktop, *facts) || desktop.focus_in_password_text(facts->process_id)) return true;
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
