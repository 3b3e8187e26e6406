#pragma once
// The real window: GTK 3 + WebKitGTK 4.1 on X11. Nothing of GTK or WebKit leaks out of this header.
#include <memory>

#include "common/result.h"
#include "shell/backend.h"

namespace dorv::shell {

struct WebKitOptions {
  // Lets WebKitWebDriver take over the main window. Only the test launcher sets it.
  bool allow_automation = false;
};

// Opens the display and makes the back-end of the real window; fails when there is no display.
Result<std::unique_ptr<Backend>> create_webkit_backend(WebKitOptions options = {});

}  // namespace dorv::shell
