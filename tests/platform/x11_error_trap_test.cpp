// The error trap of the X11 implementations beside a toolkit that sets the process's X error
// handler around traps of its own and puts back the one it found, as GDK does on the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

// Xlib last: its macros (None, Status, Bool, …) would break the headers above.
#include "platform/x11_error_trap.h"

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;

// The toolkit's own handler: it records the errors of each connection.
class ToolkitErrors {
 public:
  static int record(Display* display, XErrorEvent* error) {
    std::lock_guard lock(mutex_);
    errors_.try_emplace(display, error->error_code);
    return 0;
  }
  // The handler the toolkit sets while one of its traps runs.
  static int trapped(Display*, XErrorEvent*) { return 0; }
  static int take(Display* display) {
    std::lock_guard lock(mutex_);
    const auto found = errors_.find(display);
    if (found == errors_.end()) return 0;
    const int error = found->second;
    errors_.erase(found);
    return error;
  }

 private:
  static inline std::mutex mutex_;
  static inline std::map<Display*, int> errors_;
};

// A window id no client has made: mapping it is a BadWindow error.
constexpr Window kNoWindow = 0x1fffffe;

struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// The toolkit's trap begins inside one of ours and ends after it, so that it puts our handler back
// once no trap of ours runs; the next trap of ours then finds its own handler installed. An error
// of the toolkit's connection afterwards still reaches the toolkit's handler (before, the handler
// handed it on to itself for ever, and the toolkit's main loop hung there), and the trap still
// catches the errors of its own connection.
TEST(X11ErrorTrap, ErrorsOfAnotherConnectionReachItsHandlerHoweverTheToolkitsTrapsInterleave) {
  Connection toolkit, own;
  ASSERT_NE(toolkit.display, nullptr);
  ASSERT_NE(own.display, nullptr);
  const XErrorHandler before = XSetErrorHandler(&ToolkitErrors::record);

  XErrorHandler found_by_toolkit = nullptr;
  {
    ErrorTrap first(own.display);
    found_by_toolkit = XSetErrorHandler(&ToolkitErrors::trapped);
  }
  XSetErrorHandler(found_by_toolkit);
  {
    ErrorTrap second(own.display);
    XMapWindow(own.display, kNoWindow);
    EXPECT_EQ(second.sync(), BadWindow);
  }

  auto toolkit_error = std::async(std::launch::async, [&] {
    XMapWindow(toolkit.display, kNoWindow);
    XSync(toolkit.display, False);
    return ToolkitErrors::take(toolkit.display);
  });
  if (toolkit_error.wait_for(60s) != std::future_status::ready) {
    // The thread cannot be taken back from an endless handler: the process ends here.
    std::fprintf(stderr, "the toolkit's error never came back from the error handlers\n");
    std::_Exit(1);
  }
  EXPECT_EQ(toolkit_error.get(), BadWindow);
  XSetErrorHandler(before);
}

}  // namespace
}  // namespace dorv::platform
