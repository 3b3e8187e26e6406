#pragma once
// The real window: GTK 3 + WebKitGTK 4.1 on X11. Nothing of GTK or WebKit leaks out of this header.
#include <memory>

#include "common/result.h"
#include "shell/backend.h"

namespace dorv::shell {

// Opens the display and makes the back-end of the real window; fails when there is no display.
Result<std::unique_ptr<Backend>> create_webkit_backend();

}  // namespace dorv::shell
