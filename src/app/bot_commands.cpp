/*
 * Adapts decoded page calls to the functions that manage connected bot accounts. The bodies pull
 * their arguments by key from the CommandCall, add the app data folder and the shared runtime
 * parts the work needs, and hand back the callee's result unchanged. Listing accounts and checking
 * a target run without the task gate; the other commands pass it on to the function they call.
 */
#include "app/bot_commands.h"

#include "app/runtime.h"
#include "app/studio_context.h"
#include "bots/bot_chats.h"
#include "bots/bot_export.h"
#include "bots/bot_profile.h"
#include "bots/social_accounts.h"
#include "platform/known_folders.h"

namespace dorv {

Result<Json> social_accounts_command(CommandCall& call) {
  return social_accounts_json(TRY(load_social_accounts(app_data_folder(call))));
}

Result<Json> connect_social_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // The token is moved out of the call's decoded arguments and wiped there, so it can be taken
  // once; a later read of the key would not find it.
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
  // try_state may come back empty, so state and credentials are both tested before studio_context
  // gets the runtime.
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
  // Passes the lookup itself, not a folder path, so the folder is resolved inside the export.
  return export_bot(runtime.task_gate, app_data_folder(call), &downloads_folder, call.string("id"),
                    call.record("config"));
}

}  // namespace dorv
