/*
 * Each command unpacks its arguments from the call, takes what it needs from the shared runtime
 * and returns the outcome of a single library function. Generating, setting a photo and publishing
 * all pass the runtime's task gate along, while listing models does without it.
 */
#include "app/image_commands.h"

#include "app/runtime.h"
#include "app/studio_context.h"
#include "bots/bot_photo.h"
#include "bots/bot_publish.h"
#include "images/image_generation.h"
#include "platform/known_folders.h"

namespace dorv {

Result<Json> image_models_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // A failed listing returns from here through TRY, so only a successful list is turned into JSON.
  const auto ids = TRY(list_image_models(runtime.vault_db, studio_context(runtime), call.string("connectionId")));
  return Json(ids);
}

Result<Json> generate_image_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // The task generation is dereferenced while the context is built, so the runtime must already
  // have one.
  const ImageGenerationContext context{
      .task_gate = runtime.task_gate,
      .task_generation = *runtime.task_generation,
      .stop_signal = runtime.stop_signal,
      .vault_db = runtime.vault_db,
      .studio = studio_context(runtime),
      .downloads = &downloads_folder,
  };
  return run_image_generation(context, ImageGenerationRequest{.connection_id = call.string("connectionId"),
                                                              .model = call.string("model"),
                                                              .prompt = call.string("prompt")});
}

Result<Json> set_bot_photo_command(CommandCall& call) {
  Runtime& runtime = call.state();
  return set_bot_photo(runtime.task_gate, studio_context(runtime), app_data_folder(call), &downloads_folder,
                       call.string("id"), call.string("imagePath"));
}

Result<Json> social_publish_command(CommandCall& call) {
  Runtime& runtime = call.state();
  // The post below keeps only a view of this string, so it must stay a named local until
  // social_publish returns. An absent path stays absent rather than becoming empty text.
  const std::optional<std::string> image_path = call.optional_string("imagePath");
  const SocialPost post{
      .id = call.string("id"),
      .target = call.string("target"),
      .text = call.string("text"),
      .image_path = image_path ? std::optional<std::string_view>(*image_path) : std::nullopt,
  };
  return social_publish(runtime.task_gate, studio_context(runtime), app_data_folder(call), &downloads_folder, post);
}

}  // namespace dorv
