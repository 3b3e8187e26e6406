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

// How long the desktop gets to repaint what a hidden window covered.
inline constexpr std::chrono::milliseconds kRevealPause{300};

// Runs a job on the blocking-work pool and waits for it; nothing when the job did not complete.
using RunBlockingCapture =
    std::function<std::optional<Result<ScreenCapture>>(std::function<Result<ScreenCapture>()>)>;
using Pause = std::function<void(std::chrono::milliseconds)>;

// `main_window` is the panel; `also_hidden` are the program's other windows (the cursor note).
// Fails with "Cannot reveal the desktop" when the panel cannot be hidden (nothing was captured) and
// "Capture worker failed" when the job did not complete; otherwise answers the job's result.
Result<ScreenCapture> run_capture_worker(OwnWindow& main_window, std::span<OwnWindow* const> also_hidden,
                                         std::function<Result<ScreenCapture>()> capture,
                                         const RunBlockingCapture& run_blocking, const Pause& pause);

}  // namespace dorv
