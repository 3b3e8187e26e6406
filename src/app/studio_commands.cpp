#include "app/studio_commands.h"

#include "app/runtime.h"
#include "studio/oauth_store.h"

namespace dorv {

Result<Json> oauth_connections_command(CommandCall& call) {
  // The command takes no state of its own; the store is the runtime's, which set-up registered.
  auto runtime = call.app().try_state<Runtime>();
  if (!runtime || !runtime->credentials) return Json::array();
  return oauth_connections(*runtime->credentials);
}

Result<Json> connect_oauth_command(CommandCall& call) { return connect_oauth(call.string("provider")); }

Result<Json> disconnect_oauth_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return disconnect_oauth(runtime.task_gate, *runtime.credentials, call.string("provider"));
}

}  // namespace dorv
