#pragma once
// Which top-level window the desktop agent works on, which windows it must never type into, and
// bringing a window to the front before keyboard input.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"

namespace dorv {

// The screen area of the planning capture.
struct CaptureArea {
  std::int32_t left = 0, top = 0;
  std::uint32_t width = 0, height = 0;
};

// The program's own windows: by process, and by id (a window need not say its process).
struct OwnWindows {
  std::int64_t process_id = 0;
  std::vector<platform::WindowId> windows;
  bool owns(platform::WindowId window, std::int64_t window_process) const;
};

inline constexpr std::int64_t kMinimumOverlapWidth = 240;
inline constexpr std::int64_t kMinimumOverlapHeight = 180;
inline constexpr std::size_t kMaximumWindowsExamined = 4000;

bool is_candidate_window(platform::DesktopWindows& desktop, const OwnWindows& own, CaptureArea area,
                         platform::WindowId window);
// The active window when it is a candidate, else the topmost candidate; 0 when there is none.
platform::WindowId select_target_window(platform::DesktopWindows& desktop, const OwnWindows& own, CaptureArea area);
// Whether the window's process runs a web browser's executable.
bool is_browser_window(platform::DesktopWindows& desktop, platform::WindowId window);
// Whether input into the window would be dangerous: terminals, security and credential windows,
// prompts for a secret, and a window whose program has the focus in a password text.
bool is_sensitive_window(platform::DesktopWindows& desktop, platform::WindowId window);
// Whether a prompt for a secret (as is_sensitive_window knows one: its program, its arguments, or a
// password text with the focus) lies over the window: any viewable window stacked above it that
// overlaps it, whatever its size, and is not the program's own. A prompt too small to be a target
// still takes the keys meant for the window behind it. With no window (0), any such prompt on the
// screen: one alone there is what the agent would be asked to work on.
bool secret_prompt_above(platform::DesktopWindows& desktop, const OwnWindows& own, platform::WindowId window);
// Whether the window is the active one at the end; asks once, then checks 15 times, 20 ms apart.
bool bring_window_to_front(platform::DesktopWindows& desktop, platform::WindowId window);
// The window's class (WM_CLASS), at most 256 characters; empty when it has none.
std::string window_class_name(platform::DesktopWindows& desktop, platform::WindowId window);

}  // namespace dorv
