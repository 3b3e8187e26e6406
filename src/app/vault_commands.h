#pragma once
// The command bodies of the key vault: the connection list and the settings kept beside it.
#include "app/command_table.h"

namespace dorv {

Result<Json> list_connections_command(CommandCall& call);
Result<Json> remove_connection_command(CommandCall& call);
Result<Json> configure_connection_command(CommandCall& call);

Result<Json> get_routing_policy_command(CommandCall& call);
Result<Json> set_routing_policy_command(CommandCall& call);
Result<Json> diagnostic_report_command(CommandCall& call);

}  // namespace dorv
