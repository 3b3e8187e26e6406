/*
 * Serves three quick requests: opening the single permitted link, reading the pointer relative to
 * the window, and switching desktop control. The switch is a shared atomic flag that desktop tasks
 * read before they start.
 */
#include "app/desktop_commands.h"

#include "app/runtime.h"
#include "workbench/default_browser.h"

namespace dorv {

CursorPoint cursor_relative_to(shell::PhysicalPosition pointer, shell::PhysicalPosition client, double scale) {
  // With the pointer at x 300, the client area at 100 and a scale of 2, x is (300 - 100) / 2 =
  // 100. A pointer left of or above the window gives negative values.
  return {static_cast<double>(pointer.x - client.x) / scale, static_cast<double>(pointer.y - client.y) / scale};
}

Result<Json> app_open_link_command(CommandCall& call) {
  const std::string& url = call.string("url");
  if (url != kFreeKeyAddress) return failure("This link is not allowed.");
  TRY(open_in_default_browser(url, default_handler_of(call.app())));
  return Json(nullptr);
}

Result<Json> cursor_position_command(CommandCall& call) {
  shell::Window& window = call.window();
  const auto pointer = window.cursor_position();
  // An unreadable pointer answers null, while a missing window position or scale is an error.
  if (!pointer) return Json(nullptr);
  const auto client = window.inner_position();
  if (!client) return failure("Cannot locate window");
  const auto scale = window.scale_factor();
  if (!scale) return failure("Cannot read scale");
  const CursorPoint point = cursor_relative_to(*pointer, *client, *scale);
  return Json{{"x", point.x}, {"y", point.y}};
}

Result<Json> set_desktop_enabled_command(CommandCall& call) {
  const bool enabled = call.flag("enabled");
  Runtime& runtime = call.state();
  // Only switching on needs the stop shortcut; switching off works without it.
  if (enabled && !runtime.stop_shortcut_registered.load()) {
    return failure("Ctrl+Alt+Q is unavailable. Close the conflicting shortcut app and restart Dorv.");
  }
  // Stored before the stop below, so a start that checks the flag after that stop already finds it
  // off.
  runtime.desktop_enabled.store(enabled);
  // The program's windows stay visible on screen either way; the desktop agent leaves them out of
  // its own captures itself.
  if (!enabled) stop_running_tasks(runtime);
  return Json(enabled);
}

}  // namespace dorv
