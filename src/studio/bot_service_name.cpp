/*
 * Matches names byte for byte, so "Telegram" or an empty name stays Unsupported.
 */
#include "studio/bot_service_name.h"

#include <utility>

namespace dorv {

BotServiceName::BotServiceName(std::string name) : name_(std::move(name)) {
  if (name_ == "telegram") {
    platform_ = BotPlatform::Telegram;
  } else if (name_ == "bale") {
    platform_ = BotPlatform::Bale;
  }
}

}  // namespace dorv
