#pragma once
// The bot set-up that `export_bot` turns into a package: how the front-end's record is read, the
// checks it must pass before anything is written, and the package's config.json made from it and
// the connected bot.
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "studio/bot_api.h"

namespace dorv {

// The set-up exactly as the front-end sent it: nothing is trimmed or changed in case.
struct BotConfig {
  std::string name;
  std::string knowledge;
  std::string welcome;
  std::string handoff;
  std::string owner_id;
  std::string target;
  std::string post;
  std::string daily_utc;
  std::string ai_provider;
  std::string ai_model;
  bool allow_paid = false;
};

// Reads the `config` argument: an object with the eleven keys and no other, each once, ten strings
// and the boolean `allowPaid`. A refusal is the argument-decoding sentence that names the key.
Result<BotConfig> read_bot_config(const Json& value);

// The set-up's own checks, in this order, each with its message: the limits and the owner id
// ("Enter a numeric owner user ID and keep content within the displayed limits"), the target when
// there is one, the daily time when there is one, the worker's AI provider, and the spending
// permission that OpenRouter needs.
//
// The daily post is held to 4,096 characters, the most one Bot API message holds and the most the
// worker sends in one, so that an approved post is never shortened on its way out. An owner id with a leading zero is
// refused: the worker compares ids as texts, and "012" would never equal the "12" the platform reports.
Status check_bot_config(const BotConfig& config);

// The package's config.json: the set-up's eleven values and the bot's service, user name and id,
// one member a line, two spaces of indentation, keys in ascending byte order, `allowPaid` a boolean
// and `botId` a number, no line feed after the closing brace. Nothing secret goes in. Fails with
// "Invalid bot config" when a text cannot be written as JSON.
Result<std::string> package_config_text(const BotConfig& config, const Account& account);

}  // namespace dorv
