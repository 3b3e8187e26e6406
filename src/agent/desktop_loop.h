#pragma once
// The desktop agent's loop: one task, under the permission the user granted for it, through
// repeated steps of look (a fresh screenshot), plan (one step from the model), check and act (input,
// a saved text file, or a stop to wait for the user's approval). Everything outside the loop's own
// rules comes in through `DesktopLoop`, so the same loop runs on the real desktop and on fakes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/action.h"
#include "agent/agent_flags.h"
#include "agent/desktop_input.h"
#include "agent/desktop_task.h"
#include "agent/progress.h"
#include "agent/proposal.h"
#include "agent/screen_capture.h"
#include "agent/text_file_saver.h"
#include "common/monotonic_clock.h"
#include "common/result.h"
#include "conversation/tool_cards.h"
#include "providers/model_request.h"

namespace dorv {

inline constexpr std::uint64_t kPlanningReceiptCount = 8;
inline constexpr std::size_t kInputReceiptCap = 30;
inline constexpr std::uint32_t kMaxRejectedReplies = 2;      // per run; the next one ends the task
inline constexpr std::uint32_t kMaxScreenChangeRetries = 3;  // in a row; the next one ends the task
inline constexpr const char* kNoDownloadsFolderMessage = "Cannot locate Downloads folder";

// One question to the model: the task it plans for, the prompt, the screenshot (none for the file
// step before the first look) and whether the 90-second limit of a visual step applies.
struct PlanningCall {
  const PausedDesktopTask& task;
  std::string_view prompt;
  std::optional<std::string_view> image_base64 = std::nullopt;
  bool step_deadline = false;
};

// The model's reply with the connection and model that gave it and the frame its clicks are in.
struct PlannedReply {
  std::string text;
  std::string connection_id;
  std::string model;
  CoordinateFrame frame = CoordinateFrame::ImagePixels;
};

enum class DesktopEnd { Done, Blocked, Proposal };

// How a run ended, when it did not fail: the kind, the text to show, the cards of a handoff and the
// step waiting for approval.
struct DesktopRunResult {
  DesktopEnd kind = DesktopEnd::Done;
  std::string text = {};
  std::optional<Workflow> workflow = std::nullopt;
  std::optional<Proposal> proposal = std::nullopt;
};

// What the loop reaches outside itself.
struct DesktopLoop {
  const std::atomic<std::uint64_t>& task_generation;
  PausedDesktopSlot& paused_desktop;
  EventEmitter emit;
  // The capture worker: the panel and the note off the screen, the target's monitor captured.
  std::function<Result<ScreenCapture>()> capture;
  // One routed model call; its failure message ends the task.
  std::function<Result<PlannedReply>(const PlanningCall&)> plan;
  // The input worker with one checked action and the capture it was planned on.
  std::function<InputStatus(const Action&, const ScreenCapture&)> send_input;
  // Where and how a savetext step saves; its session guard is the loop's own.
  TextFileSaving saving;
  // Taking the desktop (the flags, the agent's pointer, the note's thread) and giving it back.
  std::function<void()> take_desktop;
  std::function<void()> release_desktop;
  MonotonicClock clock = {};
  std::function<TaskMoment()> now = &TaskMoment::now;
  AgentFlags& flags = agent_flags();
};

// Runs the task until it is done, blocked, handed off to the image tool, waits for approval (then
// the record is in `paused_desktop`) or fails. The desktop, once taken, is given back on every
// path. Blocking: run it on a worker of the task that holds the one-task gate.
Result<DesktopRunResult> run_desktop_agent(PausedDesktopTask task, const DesktopLoop& loop);

// A click as the model gave it, in a frame of `frame_width` × `frame_height` (the 1000 × 1000 grid,
// or the image's pixels), as an offset in pixels of the captured area: rounded half away from zero,
// saturated to 32 bits, then kept inside the area.
actions::Click area_click(actions::Click click, std::uint32_t frame_width, std::uint32_t frame_height,
                          std::uint32_t area_width, std::uint32_t area_height);

// The four lines the model plans a visual step from.
std::string planning_prompt(const PausedDesktopTask& task, std::string_view downloads_folder, std::uint32_t image_width,
                            std::uint32_t image_height);

}  // namespace dorv
