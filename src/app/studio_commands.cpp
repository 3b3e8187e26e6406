/*
 * Carries out the commands for OAuth connections, social accounts and bots by handing parts of the
 * runtime to the code that does the work. Commands that pass the task gate reach the runtime
 * through the call's state. Listing OAuth connections and checking a target pass no gate; they
 * look the runtime up on the app and have an answer ready when it is missing.
 */
#include "app/studio_commands.h"

#include "app/runtime.h"
#include "bots/bot_chats.h"
#include "bots/bot_export.h"
#include "bots/bot_profile.h"
#include "bots/social_accounts.h"
#include "platform/known_folders.h"
#include "social/oauth_inspect.h"
#include "social/oauth_store.h"
#include "social/x_publish.h"

namespace dorv {

// Replaces the shell's own error with one fixed message. Callers pass the result on unopened, so a
// missing folder reaches the called function as a value instead of ending the command here.
AppDataFolder app_data_folder(CommandCall& call) {
  auto folder = call.app().app_data_dir();
  if (!folder) return failure("App data unavailable");
  return folder;
}

// Dereferences the store, so a caller that cannot be sure of one must test it first, as
// check_social_target_command does.
StudioContext studio_context(Runtime& runtime) { return StudioContext{*runtime.credentials, runtime.http_settings}; }

OAuthContext oauth_context(Runtime& runtime) {
  return OAuthContext{*runtime.credentials, runtime.http_settings, runtime.clock};
}

Result<Json> oauth_connections_command(CommandCall& call) {
  // The command takes no state of its own; the store is the runtime's, which set-up registered.
  auto runtime = call.app().try_state<Runtime>();
  // No runtime or no store gives an empty list, not a failure.
  if (!runtime || !runtime->credentials) return Json::array();
  return oauth_connections(*runtime->credentials);
}

// Hands over the provider's name alone: no gate, store or HTTP settings.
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
  const Review review = call.flag("reviewed") ? Review::Reviewed : Review::NotReviewed;
  // The generation goes along with the gate because stop_running_tasks raises it: a value that
  // differs from the one read at the start means a stop was asked for. A failure leaves through
  // TRY before the result is wrapped as JSON.
  return Json(TRY(publish_x({runtime.task_gate, *runtime.task_generation}, oauth_context(runtime), call.string("text"),
                            call.string("account"), review)));
}

Result<Json> social_accounts_command(CommandCall& call) {
  // A missing folder and a failed load both have to come out of the load, since only its result is
  // opened here.
  return social_accounts_json(TRY(load_social_accounts(app_data_folder(call))));
}

Result<Json> connect_social_command(CommandCall& call) {
  Runtime& runtime = call.state();
  SecretString token = call.take_secret("token");
  return connect_social(runtime.task_gate, studio_context(runtime), app_data_folder(call), call.string("service"),
                        std::move(token));
}

Result<Json> disconnect_social_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return disconnect_social(runtime.task_gate, *runtime.credentials, app_data_folder(call), call.string("id"));
}

Result<Json> discover_bot_chats_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return discover_bot_chats(runtime.task_gate, studio_context(runtime), app_data_folder(call), call.string("id"));
}

Result<Json> check_social_target_command(CommandCall& call) {
  // The check takes no gate and no state of its own; the store and the HTTP settings are the
  // runtime's, which set-up registered.
  auto runtime = call.app().try_state<Runtime>();
  // Must come before studio_context, which dereferences the store.
  if (!runtime || !runtime->credentials) return failure("Credential vault unavailable");
  return check_social_target(studio_context(*runtime), app_data_folder(call), call.string("id"), call.string("target"));
}

Result<Json> configure_bot_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return configure_bot(runtime.task_gate, studio_context(runtime), app_data_folder(call), call.string("id"),
                       call.string("name"), call.string("description"));
}

Result<Json> export_bot_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // The downloads folder is passed as a function, so it is looked up when export_bot calls it, not
  // before.
  return export_bot(runtime.task_gate, app_data_folder(call), &downloads_folder, call.string("id"),
                    call.record("config"));
}

}  // namespace dorv
