#pragma once
// The failure text for an argument of the ask command that its reader refuses.
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace dorv {

inline std::string ask_argument_message(std::string_view key, std::string_view detail) {
  return fmt::format("Invalid value for the key `{}` of command `ask`: {}.", key, detail);
}

}  // namespace dorv
