/*
 * Hides the panel, runs one checked action through the caller's blocking runner, then shows the
 * panel again and reports the outcome. The pauses sit between these stages, and the react pause is
 * skipped when the action failed. Pass-through is switched on and off as a pair, only for a click
 * inside the panel's rectangle.
 */
#include "agent/input_worker.h"

namespace dorv {
namespace {

bool lands_on_panel(const Action& action, PanelWindow& panel, const ScreenCapture& planning) {
  const auto* click = std::get_if<actions::Click>(&action);
  if (click == nullptr) return false;
  const std::optional<platform::ScreenRect> rect = panel.outer_rect();
  if (!rect) return false;
  // The click is relative to the captured area: with area_left 1920, x 100 is desktop x 2020.
  const std::int64_t x = std::int64_t{planning.area_left} + click->x;
  const std::int64_t y = std::int64_t{planning.area_top} + click->y;
  return x >= rect->left && y >= rect->top && x < rect->right() && y < rect->bottom();
}

}  // namespace

InputStatus run_input_worker(const Action& action, PanelWindow& main_window, const ScreenCapture& planning,
                             const TaskGeneration& generation, DesktopHands& hands,
                             const RunBlockingInput& run_blocking, const Pause& pause) {
  const bool on_panel = lands_on_panel(action, main_window, planning);
  if (!main_window.hide()) return failure(kCannotRevealTargetMessage);
  pause(kPanelHiddenPause);
  if (on_panel) (void)main_window.set_pass_through(true);

  const PlannedScreen planned = PlannedScreen::of(planning);
  const std::optional<InputStatus> performed =
      run_blocking([&] { return check_and_perform(hands, generation, planned, action); });
  // The failure is held, not returned, so the panel comes back first.
  const InputStatus result = performed ? *performed : InputStatus(failure(kInputWorkerFailedMessage));
  if (result) pause(kReactPause);

  if (on_panel) (void)main_window.set_pass_through(false);
  main_window.show();
  TRY(result);
  pause(kSettlePause);
  return {};
}

}  // namespace dorv
