/*
 * Both commands answer with the personal memory as JSON, loaded from or saved to the runtime's
 * memory database, with failures passed on through one shared helper.
 */
#include "app/memory_commands.h"

#include "app/runtime.h"
#include "vault/memory.h"

namespace dorv {

namespace {
Result<Json> as_answer(const Result<PersonalMemory>& memory) { return Json(memory_json(TRY(memory))); }
}  // namespace

Result<Json> get_memory_command(CommandCall& call) { return as_answer(load_personal_memory(call.state().memory_db)); }

Result<Json> save_memory_command(CommandCall& call) {
  return as_answer(save_personal_memory(call.state().memory_db, call.string("notes"), call.flag("enabled")));
}

}  // namespace dorv
