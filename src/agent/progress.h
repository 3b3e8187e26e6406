#pragma once
// What a running desktop task tells the front-end about itself: one event, `dorv-progress`, with a
// phase word, a short text, the task's id, its step count and the model in use. Nothing in the
// back-end listens to it, so a send that fails is dropped and the task goes on.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "agent/desktop_task.h"
#include "common/json.h"

namespace dorv {

inline constexpr std::string_view kProgressEvent = "dorv-progress";

enum class ProgressPhase { Thinking, Observing, Acting, Approval };

// "thinking", "observing", "acting", "approval".
std::string_view progress_phase_name(ProgressPhase phase);

// The fixed texts; the other events carry a step's summary.
inline constexpr std::string_view kPreparingFileText = "Preparing the requested file without screen analysis";
inline constexpr std::string_view kCheckingDesktopText = "Checking the desktop";
inline constexpr std::string_view kPlanningStepText = "Planning the next step";
inline constexpr std::string_view kSavingTextFileText = "Saving and verifying the requested text file";

// The payload. It owns its strings, so the task record is only read while it is made.
struct ProgressEvent {
  std::string task_id;
  std::uint64_t step = 0;  // accepted steps so far
  std::string phase;
  std::string text;
  std::string model;  // the model of the last planning call (the user's choice before the first)
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

ProgressEvent progress_event(const PausedDesktopTask& task, ProgressPhase phase, std::string_view text);

// {"taskId","step","phase","text","model"}, in that order.
Json progress_payload(const ProgressEvent& event);

// Sends one event to every window of the application; the caller never waits for the page. Empty
// sends nothing.
using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

// Sends the event under kProgressEvent. A failure to send, or a payload that cannot be written,
// is dropped silently.
void emit_progress(const EventEmitter& emit, const ProgressEvent& event) noexcept;

// progress_event + emit_progress.
void report_progress(const EventEmitter& emit, const PausedDesktopTask& task, ProgressPhase phase,
                     std::string_view text) noexcept;

}  // namespace dorv
