#include "bots/bot_config.h"

#include <charconv>
#include <cstdint>

#include "bots/bot_chats.h"
#include "bots/bot_publish.h"
#include "common/record_refusal.h"
#include "common/strict_json.h"
#include "common/unicode_text.h"

namespace dorv {
namespace {

constexpr std::string_view kLimits = "Enter a numeric owner user ID and keep content within the displayed limits";

// The texts a person writes are counted in characters, as the set-up page counts them, so that a
// name or a reply in Persian (two bytes a letter) that the page takes is also one the package takes.
constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::size_t kMaxKnowledgeCharacters = 24'000;
constexpr std::size_t kMaxReplyCharacters = 4'000;
// A model id is the provider's own ASCII name.
constexpr std::size_t kMaxModelBytes = 160;

JsonResult<BotConfig> read_fields(const Json& value) {
  const auto object = TRY(StrictObject::read(value,
                                             {"name", "knowledge", "welcome", "handoff", "ownerId", "target", "post",
                                              "dailyUtc", "aiProvider", "aiModel", "allowPaid"},
                                             UnknownMembers::Refuse));
  return BotConfig{
      .name = TRY(object.string("name")),
      .knowledge = TRY(object.string("knowledge")),
      .welcome = TRY(object.string("welcome")),
      .handoff = TRY(object.string("handoff")),
      .owner_id = TRY(object.string("ownerId")),
      .target = TRY(object.string("target")),
      .post = TRY(object.string("post")),
      .daily_utc = TRY(object.string("dailyUtc")),
      .ai_provider = TRY(object.string("aiProvider")),
      .ai_model = TRY(object.string("aiModel")),
      .allow_paid = TRY(object.boolean("allowPaid")),
  };
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more decimal digits within the unsigned 64-bit range, without a leading zero ("0" itself
// aside): the one way of writing each id, the way the platform writes it.
bool is_owner_id(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool within_limits(const BotConfig& config) {
  return count_characters(config.knowledge) <= kMaxKnowledgeCharacters &&
         count_characters(config.post) <= kMaxPostCharacters &&
         count_characters(config.welcome) <= kMaxReplyCharacters &&
         count_characters(config.handoff) <= kMaxReplyCharacters &&
         count_characters(config.name) <= kMaxNameCharacters && config.ai_model.size() <= kMaxModelBytes &&
         is_owner_id(config.owner_id);
}

int two_digits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// "HH:MM" with hours 00-23 and minutes 00-59, exactly five characters.
bool is_utc_minute(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return false;
  for (std::size_t at : {0u, 1u, 3u, 4u}) {
    if (!is_digit(text[at])) return false;
  }
  return two_digits(text.substr(0, 2)) <= 23 && two_digits(text.substr(3, 2)) <= 59;
}

}  // namespace

Result<BotConfig> read_bot_config(const Json& value) {
  auto config = read_fields(value);
  if (!config) return failure(record_refusal_message("export_bot", "config", config.error()));
  return std::move(*config);
}

Status check_bot_config(const BotConfig& config) {
  if (!within_limits(config)) return failure(kLimits);
  if (!config.target.empty()) TRY(validate_chat_target(config.target));
  if (!config.daily_utc.empty() && !is_utc_minute(config.daily_utc)) return failure("Schedule must be HH:MM in UTC");
  const std::string& provider = config.ai_provider;
  if (provider != "none" && provider != "gemini" && provider != "openrouter") {
    return failure("Choose a supported worker AI provider");
  }
  if (provider == "openrouter" && !config.allow_paid) {
    return failure(
        "The independent worker requires explicit API spending permission for OpenRouter. Choose no AI or a "
        "billing-disabled Gemini account instead.");
  }
  return {};
}

Result<std::string> package_config_text(const BotConfig& config, const Account& account) {
  // The sorted form orders the members by their keys' bytes, as the file wants them.
  SortedJson file = {
      {"aiModel", config.ai_model},        {"aiProvider", config.ai_provider},
      {"allowPaid", config.allow_paid},    {"botId", account.bot_id},
      {"dailyUtc", config.daily_utc},      {"handoff", config.handoff},
      {"knowledge", config.knowledge},     {"name", config.name},
      {"ownerId", config.owner_id},        {"post", config.post},
      {"service", account.service.name()}, {"target", config.target},
      {"username", account.username},      {"welcome", config.welcome},
  };
  try {
    return file.dump(2);
  } catch (const SortedJson::exception&) {
    return failure("Invalid bot config");
  }
}

}  // namespace dorv
