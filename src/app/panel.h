#pragma once
// The panel docked at the top edge of its monitor: full panel, or the small dock that stays on top.
// The geometry is pure (fractional scales, 64-bit arithmetic clamped to the 32-bit positions the
// window system takes); only apply_panel_layout and place_main_window touch the window.
#include <cstdint>
#include <optional>

#include "app/command_table.h"
#include "shell/app.h"

namespace dorv {

struct PanelLayout {
  bool open = false;
  bool chat = false;
  std::optional<double> height;  // the dock's measured height, logical pixels
};

struct PanelPlacement {
  shell::LogicalSize max_size;  // the monitor's logical size
  shell::LogicalSize size;
  std::int32_t x = 0;  // physical
  std::int32_t y = 0;  // physical
  bool always_on_top = false;
};

// Where and how large the panel goes on `monitor`, given the window's current x (physical; the
// monitor's left edge when it cannot be read).
PanelPlacement place_panel(const PanelLayout& layout, const shell::Monitor& monitor, std::int64_t current_x);

// Where a window moved to (x, y) with the given outer width goes back to: nothing when it is within
// 2 pixels of its docked place.
std::optional<shell::PhysicalPosition> dock_correction(const shell::Monitor& monitor, shell::PhysicalPosition moved_to,
                                                       std::int64_t outer_width);

// Sizes, places and stacks the window for `layout` on its monitor (the primary one when it is on none).
Status apply_panel_layout(shell::Window& window, const PanelLayout& layout);
Result<Json> resize_panel_command(CommandCall& call);

// The listener that keeps the main window on the top edge of its monitor after every move.
void place_main_window(shell::Window& window, const shell::WindowEvent& event);

}  // namespace dorv
