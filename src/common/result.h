#pragma once
// Failures are values: a Result carries either the value or one user-facing message.
#include <expected>
#include <string>

namespace dorv {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> failure(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace dorv
