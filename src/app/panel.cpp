/*
 * Sizes the window and docks it to the top of its monitor. place_panel and dock_correction only
 * calculate from the monitor's geometry; apply_panel_layout and place_main_window query the
 * window, call them and carry out the result. A layout change sets size, position and stacking,
 * while a later move is corrected in position alone. Sizes are logical and positions physical, so
 * the scale factor links the two.
 */
#include "app/panel.h"

#include <algorithm>
#include <cmath>

#include "common/saturate.h"

namespace dorv {
namespace {

constexpr double kPanelWidth = 920;
constexpr double kDockWidth = 520;
constexpr double kPanelHeight = 820;
constexpr double kDockChatHeight = 420;
constexpr double kDockHeight = 110;
constexpr double kDockMinHeight = 16;
constexpr double kDockMaxHeight = 560;
constexpr double kMinWidth = 320;
constexpr double kMinHeight = 16;
constexpr double kWidthMargin = 24;
constexpr double kHeightMargin = 32;
constexpr std::int64_t kDriftTolerance = 2;
// Physical width used when the window's outer size cannot be read.
constexpr std::int64_t kAssumedWidth = 520;

// x held inside the monitor's span; a window wider than the monitor goes to its left edge.
std::int64_t docked_x(const shell::Monitor& monitor, std::int64_t x, std::int64_t width) {
  const std::int64_t left = saturate_cast<std::int32_t>(monitor.bounds.position.x);
  const std::int64_t right = saturate_cast<std::int32_t>(left + monitor.bounds.size.width);
  // The rightmost x that keeps the whole window on the monitor: with left 1920, width 1920 and a
  // 520 wide window it is 3320, so an x of 3500 becomes 3320.
  const std::int64_t last = saturate_cast<std::int32_t>(right - width);
  // std::clamp needs its lower bound not to exceed its upper one, so the too-wide window is
  // handled first.
  if (last < left) return left;
  return std::clamp(x, left, last);
}

}  // namespace

PanelPlacement place_panel(const PanelLayout& layout, const shell::Monitor& monitor, std::int64_t current_x) {
  const double width_cap = layout.open ? kPanelWidth : kDockWidth;
  // A missing or non-finite height falls back to 420 with the chat and 110 without; the result
  // counts only while the panel is not open.
  const double dock_height =
      layout.height && std::isfinite(*layout.height) ? *layout.height : (layout.chat ? kDockChatHeight : kDockHeight);
  const double height_cap = layout.open ? kPanelHeight : std::clamp(dock_height, kDockMinHeight, kDockMaxHeight);

  // A NaN scale or one below 1 counts as 1, which also keeps the divisions below from dividing by
  // zero.
  const double scale = std::isnan(monitor.scale_factor) ? 1.0 : std::max(1.0, monitor.scale_factor);
  const shell::LogicalSize logical{static_cast<double>(monitor.bounds.size.width) / scale,
                                   static_cast<double>(monitor.bounds.size.height) / scale};
  PanelPlacement placement;
  placement.max_size = logical;
  // On a 1920 by 1080 monitor at scale 2 the logical size is 960 by 540, so an open panel gets 920
  // by 508: the width cap applies, and the height is 540 less its margin.
  placement.size = {std::min(width_cap, std::max(kMinWidth, logical.width - kWidthMargin)),
                    std::min(height_cap, std::max(kMinHeight, logical.height - kHeightMargin))};
  // Docking works in physical pixels, so the logical width is scaled back first: 920 at scale 2
  // takes 1840.
  const std::int64_t physical_width = saturating_round<std::int32_t>(scale * placement.size.width);
  placement.x = saturate_cast<std::int32_t>(docked_x(monitor, current_x, physical_width));
  placement.y = saturate_cast<std::int32_t>(monitor.bounds.position.y);
  placement.always_on_top = !layout.open;
  return placement;
}

std::optional<shell::PhysicalPosition> dock_correction(const shell::Monitor& monitor, shell::PhysicalPosition moved_to,
                                                       std::int64_t outer_width) {
  const std::int64_t x = saturate_cast<std::int32_t>(moved_to.x);
  const std::int64_t y = saturate_cast<std::int32_t>(moved_to.y);
  const std::int64_t target_x = docked_x(monitor, x, saturate_cast<std::int32_t>(outer_width));
  const std::int64_t top = saturate_cast<std::int32_t>(monitor.bounds.position.y);
  // Differences of up to 2 pixels are left alone, so a move that lands slightly off its target
  // does not set off another correction.
  if (std::abs(y - top) > kDriftTolerance || std::abs(target_x - x) > kDriftTolerance) {
    return shell::PhysicalPosition{target_x, top};
  }
  return std::nullopt;
}

// The first failing step returns at once and earlier steps are not undone.
Status apply_panel_layout(shell::Window& window, const PanelLayout& layout) {
  if (!window.set_min_size(std::nullopt)) return failure("Cannot resize");
  auto current = window.current_monitor();
  if (!current) return failure("Cannot locate monitor");
  auto primary = window.primary_monitor();
  if (!primary) return failure("Cannot locate primary monitor");
  // The primary monitor stands in when the window reports no current one; a failed query has
  // already returned above.
  const std::optional<shell::Monitor> monitor = *current ? *current : *primary;
  if (!monitor) return failure("No monitor available");

  if (!window.set_resizable(false)) return failure("Cannot resize");
  if (!window.set_min_size(shell::LogicalSize{kMinWidth, kMinHeight})) return failure("Cannot resize");
  auto position = window.outer_position();
  // An unreadable position docks the window at the monitor's left edge.
  const PanelPlacement placement = place_panel(layout, *monitor, position ? position->x : monitor->bounds.position.x);
  if (!window.set_max_size(placement.max_size)) return failure("Cannot resize");
  if (!window.set_size(placement.size)) return failure("Cannot resize");
  if (!window.set_position({placement.x, placement.y})) return failure("Cannot dock window");
  if (!window.set_always_on_top(placement.always_on_top)) return failure("Cannot update window");
  return {};
}

Result<Json> resize_panel_command(CommandCall& call) {
  TRY(apply_panel_layout(call.window(),
                         PanelLayout{call.flag("open"), call.flag("chat"), call.optional_number("height")}));
  return Json(nullptr);
}

void place_main_window(shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::Moved || !event.position) return;
  auto monitor = window.current_monitor();
  if (!monitor || !*monitor) return;
  auto outer = window.outer_size();
  const std::int64_t width = outer ? outer->width : kAssumedWidth;
  // Setting the position may report a further move; that one finds the window in place and ends
  // here.
  if (auto target = dock_correction(**monitor, *event.position, width)) {
    (void)window.set_position(*target);  // a refused move leaves the window where the user put it
  }
}

}  // namespace dorv
