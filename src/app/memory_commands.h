/*
 * Declares the commands that load and save the personal memory.
 */
#pragma once
#include "app/command_table.h"

namespace dorv {

Result<Json> get_memory_command(CommandCall& call);
Result<Json> save_memory_command(CommandCall& call);

}  // namespace dorv
