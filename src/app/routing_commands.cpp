/*
 * Turns command calls into calls on the routing code. Each command body builds a new router
 * context from the shared runtime and passes the task gate beside it, with the arguments read from
 * the call. The commands here give no app, so their contexts get no emit callback.
 */
#include "app/routing_commands.h"

#include "app/runtime.h"
#include "routing/key_commands.h"
#include "routing/routing_preview.h"
#include "vault/connections.h"

namespace dorv {

RouterContext router_context(Runtime& runtime, shell::App* app) {
  // The credential store is dereferenced here, so the runtime must hold one; its constructor also
  // accepts null.
  RouterContext context{
      .http = *runtime.http,
      .vault_db = runtime.vault_db,
      .credentials = *runtime.credentials,
      .task_generation = *runtime.task_generation,
      .stop_signal = runtime.stop_signal,
  };
  if (app) {
    // The callback keeps a plain pointer, so `app` must outlive the context. A failed emit is
    // dropped.
    context.emit = [app](std::string_view event, const Json& payload) { (void)app->emit(event, payload); };
  }
  return context;
}

Result<Json> connect_key_command(CommandCall& call) {
  Runtime& runtime = call.state();
  SecretString key = call.take_secret("key");
  return connect_key(runtime.task_gate, router_context(runtime, nullptr), std::move(key), call.string("nickname"));
}

Result<Json> recheck_connection_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return recheck_connection(runtime.task_gate, router_context(runtime, nullptr), call.string("id"));
}

Result<Json> desktop_options_command(CommandCall& call) {
  Runtime& runtime = call.state();
  auto slot =
      TRY(refresh_desktop_connection(runtime.task_gate, router_context(runtime, nullptr), call.string("connectionId")));
  // The JSON builder takes a list, so the one slot goes in as a list of one and element 0 is the
  // answer.
  auto written = TRY(connection_list_json({slot}));
  return std::move(written[0]);
}

Result<Json> routing_preview_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return routing_preview(runtime.task_gate, router_context(runtime, nullptr), call.string("text"),
                         {.image = call.flag("vision"), .project = call.flag("project")});
}

}  // namespace dorv
