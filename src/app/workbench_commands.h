#pragma once
// The command bodies of the workbench: the reviewed tool run, and what is installed of the local
// tools and browsers with their profiles.
#include "app/command_table.h"

namespace dorv {

Result<Json> run_workbench_command(CommandCall& call);
Result<Json> tool_availability_command(CommandCall& call);
Result<Json> browser_engines_command(CommandCall& call);
Result<Json> browser_profiles_command(CommandCall& call);
Result<Json> chrome_profiles_command(CommandCall& call);

}  // namespace dorv
