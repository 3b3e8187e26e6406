/*
 * Stops running work on request, on quitting and on the global shortcut, all through
 * stop_running_tasks, and reports whether that shortcut is registered.
 */
#include "app/core_commands.h"

#include "app/runtime.h"

namespace dorv {

Result<Json> stop_all_command(CommandCall& call) {
  stop_running_tasks(call.state());
  return Json(nullptr);
}

Result<Json> exit_app_command(CommandCall& call) {
  quit_app(call.app());
  return Json(nullptr);
}

void quit_app(shell::App& app) {
  // Without a runtime there are no tasks to stop, and the exit still goes ahead.
  if (auto runtime = app.try_state<Runtime>()) stop_running_tasks(*runtime);
  app.exit(0);
}

Result<Json> stop_shortcut_available_command(CommandCall& call) {
  return Json(call.state().stop_shortcut_registered.load());
}

void on_stop_shortcut(shell::App& app, const shell::Shortcut&, shell::ShortcutState state) {
  // One key press reports both a press and a release; acting on both would stop and notify twice.
  if (state == shell::ShortcutState::Released) return;
  auto runtime = app.try_state<Runtime>();
  if (!runtime) return;
  stop_running_tasks(*runtime);
  (void)app.emit(kStoppedEvent, nullptr);  // the stop has happened whether or not the page hears of it
}

}  // namespace dorv
