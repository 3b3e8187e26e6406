#pragma once
// Failures are values: a Result carries either the value or one user-facing message.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace dorv {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> failure(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}
inline std::unexpected<std::string> failure(std::string_view message) { return failure(std::string(message)); }
inline std::unexpected<std::string> failure(const char* message) { return failure(std::string(message)); }

}  // namespace dorv

// Propagates a failure in one token: TRY(expression) is the value of the std::expected the
// expression gives (nothing for a Status), or returns its error from the enclosing function, whose
// own std::expected must take that error. The expression is evaluated once and its result taken by
// value. g++ 12's std::expected has no and_then; this is a GNU statement expression, which g++ and
// clang both read.
#define TRY(expression)                                                     \
  ({                                                                        \
    auto try_result_ = (expression);                                        \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                         \
  })
