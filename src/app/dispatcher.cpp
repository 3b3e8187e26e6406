#include "app/dispatcher.h"

#include "app/async_runtime.h"
#include "app/command_table.h"

namespace dorv {
namespace {

void decode_run_answer(const CommandSpec& spec, shell::App& app, shell::Invocation& invocation) {
  Result<CommandCall> call = decode_call(spec, invocation.message, app);
  if (!call) {
    invocation.responder.reject(std::move(call.error()));
    return;
  }
  Result<Json> result = [&]() -> Result<Json> {
    try {
      return spec.body(*call);
    } catch (const std::exception&) {
      // Bodies answer with values; one that throws anyway still answers rather than hanging.
      return failure("The command failed unexpectedly.");
    }
  }();
  answer(invocation.responder, std::move(result));
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Invocation&& invocation) {
  const CommandSpec* spec = find_command(invocation.message.command);
  if (!spec) return false;
  if (spec->route == Route::Inline || spec->route == Route::Wrapper) {
    decode_run_answer(*spec, app, invocation);
    return true;
  }
  // A launch decodes nothing here: the event loop is released at once, however long the task runs.
  AsyncRuntime::shared().spawn([spec, &app, invocation = std::move(invocation)]() mutable {
    decode_run_answer(*spec, app, invocation);
  });
  return true;
}

}  // namespace dorv
