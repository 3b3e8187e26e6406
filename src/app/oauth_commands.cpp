/*
 * Inspecting and publishing work through a context built from the runtime, listing and
 * disconnecting use the credential store directly, and connecting needs only the provider's name.
 * Disconnecting, inspecting and publishing also pass the task gate.
 */
#include "app/oauth_commands.h"

#include "app/runtime.h"
#include "social/oauth_inspect.h"
#include "social/oauth_store.h"
#include "social/x_publish.h"

namespace dorv {

OAuthContext oauth_context(Runtime& runtime) {
  // The credential store is dereferenced here, so it must exist before this is called.
  return OAuthContext{*runtime.credentials, runtime.http_settings, runtime.clock};
}

Result<Json> oauth_connections_command(CommandCall& call) {
  // The command takes no state of its own; the store is the runtime's, which set-up registered.
  auto runtime = call.app().try_state<Runtime>();
  // Without a runtime or a credential store the answer is an empty list, not a failure.
  if (!runtime || !runtime->credentials) return Json::array();
  return oauth_connections(*runtime->credentials);
}

Result<Json> connect_oauth_command(CommandCall& call) { return connect_oauth(call.string("provider")); }

Result<Json> disconnect_oauth_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return disconnect_oauth(runtime.task_gate, *runtime.credentials, call.string("provider"));
}

Result<Json> inspect_oauth_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return inspect_oauth(runtime.task_gate, oauth_context(runtime), call.string("provider"));
}

Result<Json> publish_x_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // An unset flag is passed on as NotReviewed; it is not refused here.
  const Review review = call.flag("reviewed") ? Review::Reviewed : Review::NotReviewed;
  return Json(TRY(publish_x({runtime.task_gate, *runtime.task_generation}, oauth_context(runtime), call.string("text"),
                            call.string("account"), review)));
}

}  // namespace dorv
