#include "app/dispatcher.h"

#include "app/async_runtime.h"
#include "app/command_table.h"

namespace dorv {
namespace {

void decode_run_answer(const CommandEntry& entry, shell::App& app, shell::Invocation& invocation) {
  Result<CommandCall> call = decode_call(entry, invocation.message, app);
  if (!call) {
    invocation.responder.reject(std::move(call.error()));
    return;
  }
  Result<Json> result = [&]() -> Result<Json> {
    try {
      return entry.body(*call);
    } catch (const std::exception&) {
      // Bodies answer with values; one that throws anyway still answers rather than hanging.
      return failure("The command failed unexpectedly.");
    }
  }();
  answer(invocation.responder, std::move(result));
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Invocation&& invocation) {
  const CommandEntry* entry = find_command(invocation.message.command);
  if (!entry) return false;
  if (entry->route == Route::Inline || entry->route == Route::Wrapper) {
    decode_run_answer(*entry, app, invocation);
    return true;
  }
  // A launch decodes nothing here: the event loop is released at once, however long the task runs.
  AsyncRuntime::shared().spawn([entry, &app, invocation = std::move(invocation)]() mutable {
    decode_run_answer(*entry, app, invocation);
  });
  return true;
}

}  // namespace dorv
