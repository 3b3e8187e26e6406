/*
 * Builds the input for the two conversation operations out of a decoded call and the shared
 * runtime. Asking decodes attachments and history first, gathers the request, starts reading the
 * saved sign-ins early, and passes it all to ask, whose result is turned into JSON. Approving
 * passes the given id with the gate, the task generation and the pending action, the same runtime
 * parts an ask receives, and answers with plain text.
 */
#include "app/conversation_commands.h"

#include "app/early_work.h"
#include "app/routing_commands.h"
#include "app/runtime.h"
#include "ask/approval.h"
#include "ask/ask.h"
#include "ask/turn_result.h"
#include "conversation/attachment.h"
#include "conversation/history.h"
#include "social/oauth_store.h"

namespace dorv {

Result<Json> ask_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // Both decoders can refuse the call, and they run before the early read starts, so a malformed
  // argument ends the command without launching it.
  auto attachment = TRY(decode_attachments_arg(call.value("attachment")));
  auto history = TRY(decode_history_arg(call.value("history")));

  // Flags that were left out count as false and a missing history as no earlier turns, so ask sees
  // definite values for these.
  AskRequest request{
      .task_id = call.string("taskId"),
      .text = call.string("text"),
      .connection_id = call.string("connectionId"),
      .model = call.string("model"),
      .screen = call.flag("screen"),
      .attachment = std::move(attachment),
      .history = std::move(history).value_or(std::vector<Turn>{}),
      .project = call.optional_flag("project").value_or(false),
      .auto_route = call.optional_flag("autoRoute").value_or(false),
      .diagnostic = call.optional_flag("diagnostic").value_or(false),
  };
  // The saved sign-ins go into the prompt: read at once, beside the ask's database reads and the
  // router's key read, and taken just before the model call.
  std::function<std::string()> saved_social_connections = start_early<std::string>(
      [credentials = runtime.credentials] { return oauth_accounts_json_text(list_oauth_accounts(*credentials)); },
      "[]");
  const AskRuntime context{
      .router = router_context(runtime, &call.app()),
      .task_generation = *runtime.task_generation,
      .task_gate = runtime.task_gate,
      .pending_action = runtime.pending_action,
      .paused_desktop = runtime.paused_desktop,
      .desktop_enabled = runtime.desktop_enabled,
      .memory_db = runtime.memory_db,
      .saved_social_connections = std::move(saved_social_connections),
  };
  auto result = TRY(ask(context, std::move(request)));
  return turn_result_value(result);
}

Result<Json> approve_action_command(CommandCall& call) {
  Runtime& runtime = call.state();
  const ApprovalRuntime context{
      .task_gate = runtime.task_gate,
      .task_generation = *runtime.task_generation,
      .pending_action = runtime.pending_action,
  };
  auto text = TRY(approve_action(context, call.string("id")));
  return Json(std::move(text));
}

}  // namespace dorv
