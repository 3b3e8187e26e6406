#include "app/image_commands.h"

#include "app/runtime.h"
#include "platform/known_folders.h"
#include "studio/image_generation.h"

namespace dorv {
namespace {

// The desktop's own Downloads folder, looked up at each use.
std::optional<std::filesystem::path> user_downloads() { return downloads_folder(); }

StudioContext studio_context(Runtime& runtime) { return StudioContext{*runtime.credentials, runtime.http_settings}; }

}  // namespace

Result<Json> image_models_command(CommandCall& call) {
  Runtime& runtime = call.state();
  const auto ids = TRY(list_image_models(runtime.vault_db, studio_context(runtime), call.string("connectionId")));
  return Json(ids);
}

Result<Json> generate_image_command(CommandCall& call) {
  Runtime& runtime = call.state();
  const ImageGenerationContext context{
      .task_gate = runtime.task_gate,
      .task_generation = *runtime.task_generation,
      .stop_signal = runtime.stop_signal,
      .vault_db = runtime.vault_db,
      .studio = studio_context(runtime),
      .downloads = &user_downloads,
  };
  return run_image_generation(context, ImageGenerationRequest{.connection_id = call.string("connectionId"),
                                                              .model = call.string("model"),
                                                              .prompt = call.string("prompt")});
}

}  // namespace dorv
