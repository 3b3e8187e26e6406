/*
 * Connects the studio commands to the running program, and turns a data folder that cannot be
 * resolved into a failure.
 */
#include "app/studio_context.h"

#include "app/runtime.h"

namespace dorv {

AppDataFolder app_data_folder(CommandCall& call) {
  auto folder = call.app().app_data_dir();
  if (!folder) return failure("App data unavailable");
  return folder;
}

StudioContext studio_context(Runtime& runtime) { return StudioContext{*runtime.credentials, runtime.http_settings}; }

}  // namespace dorv
