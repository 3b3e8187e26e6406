#pragma once
// The input worker: gets the panel out of the way of the target application, performs one checked
// action on the blocking pool, puts the panel back, and gives the application time to react before
// the agent looks again.
#include <chrono>
#include <functional>
#include <optional>

#include "agent/capture_worker.h"
#include "agent/desktop_input.h"
#include "agent/own_window.h"
#include "agent/screen_capture.h"
#include "platform/desktop_windows.h"

namespace dorv {

inline constexpr const char* kCannotRevealTargetMessage = "Cannot reveal target app";
inline constexpr const char* kInputWorkerFailedMessage = "Desktop input worker failed";

// How long the desktop gets to repaint what the hidden panel covered, and the application to react
// to the input before the panel comes back and before the next look.
inline constexpr std::chrono::milliseconds kPanelHiddenPause{220};
inline constexpr std::chrono::milliseconds kReactPause{450};
inline constexpr std::chrono::milliseconds kSettlePause{250};

// The program's panel as the input worker moves it aside.
class PanelWindow : public OwnWindow {
 public:
  // The outer rectangle on the desktop; nothing when it cannot be read.
  virtual std::optional<platform::ScreenRect> outer_rect() = 0;
  // Lets pointer input through to whatever lies below, or takes it again.
  virtual Status set_pass_through(bool pass) = 0;
};

// Runs a job on the blocking-work pool and waits for it; nothing when the job did not complete.
using RunBlockingInput = std::function<std::optional<InputStatus>(std::function<InputStatus()>)>;

// X11 cannot leave a window out of the re-capture that the step compares, so the panel is hidden
// for the whole step. A click that lands where the panel is passes through it.
InputStatus run_input_worker(const Action& action, PanelWindow& main_window, const ScreenCapture& planning,
                             const TaskGeneration& generation, DesktopHands& hands,
                             const RunBlockingInput& run_blocking, const Pause& pause);

}  // namespace dorv
