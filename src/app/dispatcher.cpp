#include "app/dispatcher.h"

#include "app/async_runtime.h"
#include "app/command_table.h"

#include <optional>

namespace dorv {
namespace {

void decode_run_answer(const CommandEntry& entry, shell::App& app, shell::Invocation& invocation) {
  Result<CommandCall> call = decode_call(entry, invocation.message, app);
  if (!call) {
    invocation.responder.reject(std::move(call.error()));
    return;
  }
  answer(invocation.responder, entry.name, entry.body(*call));
}

// The boundary of every route: bodies answer with values, and one that throws anything at all
// (a library's exception, or a value that is no std::exception) still answers, rather than
// hanging the call or, on a worker thread, ending the process. A call already answered keeps
// its answer.
void run_guarded(const CommandEntry& entry, shell::App& app, shell::Invocation& invocation) noexcept {
  try {
    decode_run_answer(entry, app, invocation);
  } catch (...) {
    invocation.responder.reject(kFailedUnexpectedly);
  }
}

}  // namespace

bool dispatch_from(std::span<const CommandEntry> table, shell::App& app, shell::Invocation&& invocation) {
  const CommandEntry* entry = find_command(table, invocation.message.command);
  if (!entry) return false;
  if (entry->route == Route::Inline || entry->route == Route::Wrapper) {
    run_guarded(*entry, app, invocation);
    return true;
  }
  // A launch decodes nothing here: the event loop is released at once, however long the task runs.
  // The task reads the App (its state, windows, back-end) from decoding to the last of its call: it
  // does so only through the App's gate, which it holds until all of that is gone. A task that
  // starts once the App is ending does nothing; its call's answer goes nowhere.
  AsyncRuntime::shared().spawn([entry, &app, gate = app.task_gate(), invocation = std::move(invocation)]() mutable {
    const std::optional<shell::TaskGate::Pass> pass = gate->enter();
    if (!pass) return;
    shell::Invocation call = std::move(invocation);
    run_guarded(*entry, app, call);
  });
  return true;
}

bool dispatch_command(shell::App& app, shell::Invocation&& invocation) {
  return dispatch_from(command_table(), app, std::move(invocation));
}

}  // namespace dorv
