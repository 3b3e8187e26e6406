/*
 * Turns a connected bot and its set-up record into a package folder in Downloads. Reading, account
 * lookup, checks and writing run in sequence, and the first step to fail ends the export with that
 * step's message.
 */
#include "bots/bot_export.h"

#include "bots/bot_config.h"

namespace dorv {

Result<Json> export_bot(TaskGate& gate, const AppDataFolder& folder, const DownloadsLocator& downloads,
                        std::string_view id, const Json& config_value, const UuidSource& new_uuid) {
  const BotConfig config = TRY(read_bot_config(config_value));
  const auto permit = gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  const Account account = TRY(require_bot_account(folder, id));
  TRY(check_bot_config(config));
  // A locator that tests false is not called; it ends in the same refusal as one that finds no
  // folder.
  const std::optional<std::filesystem::path> base = downloads ? downloads() : std::nullopt;
  if (!base) return failure("Downloads unavailable");
  // Made before any folder, so that a set-up that cannot be written leaves nothing behind.
  std::string config_text = TRY(package_config_text(config, account));
  const auto files = TRY(bot_package_contents(std::move(config_text)));
  const std::filesystem::path package = TRY(write_bot_package(*base, files, new_uuid));
  return Json(package.string() + "\n" + std::string(kBotPackageCreated));
}

}  // namespace dorv
