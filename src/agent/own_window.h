#pragma once
// A window of the program's own that must stay out of the agent's screenshots. X11 cannot leave a
// window out of a capture, so it is taken off the screen for the capture and put back afterwards.
#include "common/result.h"

namespace dorv {

class OwnWindow {
 public:
  virtual ~OwnWindow() = default;
  // Returns once the window is off the screen.
  virtual Status hide() = 0;
  // Failures are ignored: there is nothing left to do about them.
  virtual void show() = 0;
};

}  // namespace dorv
