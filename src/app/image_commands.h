#pragma once
// The command bodies of the studio's pictures and posts: image models, image generation, a bot's
// profile photo and publishing through a bot.
#include "app/command_table.h"

namespace dorv {

Result<Json> image_models_command(CommandCall& call);
Result<Json> generate_image_command(CommandCall& call);
Result<Json> set_bot_photo_command(CommandCall& call);
Result<Json> social_publish_command(CommandCall& call);

}  // namespace dorv
