#pragma once
// Lets a WebDriver server (WebKitWebDriver) drive the program's own window. Only a test launcher
// turns this on; the shipped program never does. Private to the WebKit back-end.
#include <functional>
#include <string>

#include "shell/webkit/toolkit.h"

namespace dorv::shell::automation {

struct Hooks {
  std::string application_name;
  std::string version;  // "MAJOR.MINOR.PATCH"
  // The view a driver session takes over: the program's main window, never a new one.
  std::function<WebKitWebView*()> main_view;
  // A driver that closes the window ends the program as the user closing it would, so the page's
  // storage is written out before the process goes.
  std::function<void()> close_requested;
};

// Marks `context` as open to automation and answers the driver's sessions with `hooks`.
void allow(WebKitWebContext* context, Hooks hooks);

// The property a view must be built with for a driver to take it over.
inline constexpr const char* kControlledProperty = "is-controlled-by-automation";

// Sends the page's console messages (and so every content-policy report) to standard output,
// where the tests read them, and hands a driver's request to close the view to the hooks of the
// view's context.
void prepare_view(WebKitWebView* view);

}  // namespace dorv::shell::automation
