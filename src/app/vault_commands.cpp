/*
 * Each command body takes the vault database and whatever else is needed from the runtime, passes
 * it to a vault function and hands back that function's result. The diagnostic report differs: its
 * slot summaries are gathered here and its result is wrapped as JSON.
 */
#include "app/vault_commands.h"

#include "app/runtime.h"
#include "vault/connections.h"
#include "vault/diagnostics.h"
#include "vault/routing_policy.h"

namespace dorv {

Result<Json> list_connections_command(CommandCall& call) { return list_connections(call.state().vault_db); }

Result<Json> remove_connection_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return remove_connection(runtime.vault_db, *runtime.credentials, call.string("id"));
}

Result<Json> configure_connection_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return configure_connection(runtime.task_gate, runtime.vault_db, call.string("id"), call.string("costMode"),
                              call.string("quotaGroup"));
}

Result<Json> get_routing_policy_command(CommandCall& call) { return get_routing_policy(call.state().vault_db); }

Result<Json> set_routing_policy_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // The stop is passed as a callback, which leaves it to the policy code whether and when running
  // tasks are stopped.
  return set_routing_policy(runtime.vault_db, call.record("policy"), [&runtime] { stop_running_tasks(runtime); });
}

Result<Json> diagnostic_report_command(CommandCall& call) {
  Runtime& runtime = call.state();
  auto summaries = [&runtime]() -> Result<std::vector<ConnectionSummary>> {
    // TRY returns from the lambda, not from the command, so a failed load reaches
    // diagnostic_report as the result of its callback.
    auto slots = TRY(load_slots(runtime.vault_db));
    std::vector<ConnectionSummary> list;
    for (const Slot& slot : slots) {
      // Model lists are reduced to their sizes here, so the report receives counts and no model
      // names.
      list.push_back({slot.provider, slot.ordinal, slot.status, slot.retry_at, slot.cost_mode, slot.models.size(),
                      slot.vision_models.size(), slot.catalog_at});
    }
    return list;
  };
  auto report = TRY(diagnostic_report(runtime.vault_db, summaries, now_ms()));
  return Json(report);
}

}  // namespace dorv
