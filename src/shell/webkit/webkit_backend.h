#pragma once
// The real window: GTK 3 + WebKitGTK 4.1 on X11. Nothing of GTK or WebKit leaks out of this header.
#include <memory>

#include "common/result.h"
#include "shell/backend.h"
#include "shell/webkit/main_thread.h"

namespace dorv::shell {

struct WebKitOptions {
  // Lets WebKitWebDriver take over the main window. Only the test launcher sets it.
  bool allow_automation = false;
  // What a call into GTK or WebKit from a thread other than the main one does: the shipped program
  // reports it, the tests and the test launcher stop on it.
  ThreadCheck thread_check = ThreadCheck::Report;
  // Makes the web engine's page processes non-dumpable, as the shipped program makes its own
  // process: no other process of the user may read their memory. The test launcher leaves them
  // open so that the tests can look into them.
  bool close_web_processes = false;
};

// Opens the display and makes the back-end of the real window; fails when there is no display.
Result<std::unique_ptr<Backend>> create_webkit_backend(WebKitOptions options = {});

}  // namespace dorv::shell
