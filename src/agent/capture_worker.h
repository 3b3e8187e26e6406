#pragma once
// The capture worker: takes the program's own windows off the screen, captures the target's
// monitor on the blocking pool, and puts them back whatever happened.
#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include "agent/own_window.h"
#include "agent/screen_capture.h"

namespace dorv {

// The longest the worker waits for the X server to have the hidden panel off the screen.
inline constexpr std::chrono::milliseconds kRevealBound{300};

// Runs a job on the blocking-work pool and waits for it; nothing when the job did not complete.
using RunBlockingCapture = std::function<std::optional<Result<ScreenCapture>>(std::function<Result<ScreenCapture>()>)>;
using Pause = std::function<void(std::chrono::milliseconds)>;
// Waits until the X server has the hidden panel off the screen, at most the bound given.
using AwaitOffScreen = std::function<void(std::chrono::milliseconds)>;

// `main_window` is the panel; `also_hidden` are the program's other windows (the cursor note). The
// capture starts as soon as the server confirms the panel is off the screen, and the panel comes
// back as soon as the capture is done.
// Fails with "Cannot reveal the desktop" when the panel cannot be hidden (nothing was captured) and
// "Capture worker failed" when the job did not complete; otherwise answers the job's result.
Result<ScreenCapture> run_capture_worker(OwnWindow& main_window, std::span<OwnWindow* const> also_hidden,
                                         std::function<Result<ScreenCapture>()> capture,
                                         const RunBlockingCapture& run_blocking,
                                         const AwaitOffScreen& await_off_screen);

}  // namespace dorv
