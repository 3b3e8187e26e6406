#include "config/window.h"

#include "config/identity.h"

namespace dorv::config {

shell::WindowConfig main_window() {
  return shell::WindowConfig{
      .label = std::string(kMainWindowLabel),
      .page = "index.html",
      .title = std::string(kProductName),
      .width = 520,
      .height = 120,
      .x = 0,
      .y = 0,
      .min_width = 320,
      .min_height = 16,
      .decorations = false,
      .transparent = true,
      .shadow = true,
      // Start-up sizes the panel to its content; the user does not.
      .resizable = false,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .visible = true,
      .focus = true,
      .always_on_top = false,
      .skip_taskbar = false,
      // Dropped files go to the page's own drag-and-drop handling (the file intake).
      .drag_drop_handler = false,
      .zoom_hotkeys = false,
      // Keeps the web view's storage between runs.
      .incognito = false,
      .autofill = true,
  };
}

}  // namespace dorv::config
