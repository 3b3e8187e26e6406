#pragma once
// The platform a bot lives on, read once from the name the list file or a command gives.
#include <string>
#include <string_view>

namespace dorv {

enum class BotPlatform { Telegram, Bale, Unsupported };

// A bot's service as it came ("telegram" and "bale" exactly, any other name Unsupported). The name
// stays as it came: the list is written back unchanged, and a call refuses an unsupported one only
// when it needs the platform.
class BotServiceName {
 public:
  BotServiceName() = default;
  BotServiceName(std::string name);
  BotServiceName(std::string_view name) : BotServiceName(std::string(name)) {}
  BotServiceName(const char* name) : BotServiceName(std::string(name)) {}

  BotPlatform platform() const { return platform_; }
  const std::string& name() const { return name_; }

  bool operator==(const BotServiceName& other) const { return name_ == other.name_; }

 private:
  std::string name_;
  BotPlatform platform_ = BotPlatform::Unsupported;
};

}  // namespace dorv
