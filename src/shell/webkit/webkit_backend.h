#pragma once
// The real window: GTK 3 + WebKitGTK 4.1 on X11. Nothing of GTK or WebKit leaks out of this header.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "shell/backend.h"

namespace dorv::shell {

class WebKitBackend : public Backend {
 public:
  // Opens the display; fails when there is none.
  static Result<std::unique_ptr<WebKitBackend>> create();
  ~WebKitBackend() override;

  // Runs an async script function body (it may `await`) in the page of window `label` and hands its
  // JSON-able result, or the script's error text, to `done` on the main thread.
  virtual void run_script(const std::string& label, const std::string& body,
                          std::function<void(Result<Json>)> done) = 0;
  // Iterates the main loop on the calling thread until `done` holds or the time runs out.
  virtual bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
  // The X11 window id of a window, for tests that look at it from outside.
  virtual unsigned long x11_window_id(const std::string& label) const = 0;
  // Addresses that a page tried to navigate to and that were refused.
  virtual std::vector<std::string> refused_navigations() const = 0;

 protected:
  WebKitBackend() = default;
};

// The bridge the page sees as window.__DORV_SHELL__, injected at document start.
extern const char* const kBridgeScript;

}  // namespace dorv::shell
