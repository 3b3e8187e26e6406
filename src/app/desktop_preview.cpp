#include "app/desktop_preview.h"

#include <thread>

#include "agent/capture_worker.h"
#include "app/agent_hands.h"
#include "app/blocking_job.h"
#include "app/runtime.h"

namespace dorv {

Result<Json> desktop_preview(const std::atomic<bool>& desktop_enabled, TaskGate& task_gate,
                             const std::atomic<std::uint64_t>& task_generation,
                             const std::function<Result<ScreenCapture>()>& capture) {
  if (!desktop_enabled.load()) return failure("Turn on Desktop control first.");
  auto permit = task_gate.try_acquire();
  if (!permit) return failure("A task is running");
  const std::uint64_t generation = task_generation.load();
  Result<ScreenCapture> captured = capture();
  // The switch turned off or a stop came while the screen was taken: the picture is not shown.
  if (!desktop_enabled.load() || task_generation.load() != generation) return failure("Screen preview cancelled");
  const ScreenCapture shown = TRY(std::move(captured));
  return Json("data:image/png;base64," + shown.image_base64);
}

namespace {

// The monitor of the active window, as the agent's first look takes it. Blocking.
Result<ScreenCapture> capture_active_monitor() {
  auto grabber = TRY(platform::open_x11_screen_grabber());
  auto windows = TRY(platform::open_x11_desktop_windows());
  return capture_target_screen(*grabber, *windows);
}

}  // namespace

Result<Json> desktop_preview_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // The same panel window the agent's input steps move aside, reached on the window's own thread.
  std::shared_ptr<AgentHands> hands = agent_hands_of(call.app());
  if (!hands) return failure("State unavailable");
  ShellPanelWindow& panel = hands->panel();
  return desktop_preview(runtime.desktop_enabled, runtime.task_gate, *runtime.task_generation, [&panel] {
    return run_capture_worker(panel, {}, capture_active_monitor, run_on_blocking_pool<Result<ScreenCapture>>,
                              [&panel](std::chrono::milliseconds bound) {
                                auto desktop = platform::open_x11_desktop_windows();
                                if (!desktop) return std::this_thread::sleep_for(bound);
                                panel.await_off_screen(**desktop, bound);
                              });
  });
}

}  // namespace dorv
