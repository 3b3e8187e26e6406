/*
 * Copies what the page needs out of a task record into an event, turns that into JSON and hands it
 * to the caller's emitter. The record is only read. Both sending functions are noexcept and drop
 * standard exceptions, so callers learn nothing of a failed send.
 */
#include "agent/progress.h"

#include <array>
#include <exception>

namespace dorv {

std::string_view progress_phase_name(ProgressPhase phase) {
  // Indexed by the enum's value, so the names must keep the order of ProgressPhase.
  static constexpr std::array<std::string_view, 4> kNames = {"thinking", "observing", "acting", "approval"};
  return kNames[static_cast<std::size_t>(phase)];
}

ProgressEvent progress_event(const PausedDesktopTask& task, ProgressPhase phase, std::string_view text) {
  return ProgressEvent{.task_id = task.task_id,
                       .step = task.limits.steps,
                       .phase = std::string(progress_phase_name(phase)),
                       .text = std::string(text),
                       .model = task.model};
}

Json progress_payload(const ProgressEvent& event) {
  Json payload = Json::object();
  payload["taskId"] = event.task_id;
  payload["step"] = event.step;
  payload["phase"] = event.phase;
  payload["text"] = event.text;
  payload["model"] = event.model;
  return payload;
}

void emit_progress(const EventEmitter& emit, const ProgressEvent& event) noexcept {
  if (!emit) return;
  // Progress is a courtesy to the page: whatever goes wrong in sending it must not end the task.
  try {
    emit(kProgressEvent, progress_payload(event));
  } catch (const std::exception&) {
  }
}

void report_progress(const EventEmitter& emit, const PausedDesktopTask& task, ProgressPhase phase,
                     std::string_view text) noexcept {
  // Building the event copies strings and may throw before emit_progress is entered; uncaught,
  // that would terminate the program.
  try {
    emit_progress(emit, progress_event(task, phase, text));
  } catch (const std::exception&) {
  }
}

}  // namespace dorv
