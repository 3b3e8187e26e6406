#pragma once
// Failures are values: a Result carries either the value or one user-facing message.
#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dorv {

namespace detail {
// What two Fallibles need to compare: asked of the value and the failure themselves, since
// std::expected's own operator== is unconstrained and would claim any pair.
template <typename T>
concept comparable_part = std::is_void_v<T> || requires(const T& part) {
  { part == part } -> std::convertible_to<bool>;
};
}  // namespace detail

// A std::expected that the compiler will not let a caller drop: libstdc++'s is not [[nodiscard]],
// and an ignored failure is a fault that no test sees. Every failure type of the program is one of
// these (Result, KindedResult, JsonResult, HttpOutcome, CredentialResult, ModelOutcome...), so the
// build's warnings-as-errors catch a dropped one wherever it is. Everything else is std::expected's;
// a std::expected with the same types converts both ways. `(void)` marks a failure dropped on purpose.
template <typename T, typename Failure>
class [[nodiscard]] Fallible : public std::expected<T, Failure> {
  using Base = std::expected<T, Failure>;

 public:
  using Base::Base;
  Fallible(const Base& other) : Base(other) {}
  Fallible(Base&& other) : Base(std::move(other)) {}

  // Two of one type compare as std::expected does; spelt out so that the comparison with a plain
  // value, which std::expected also has, is not a second candidate.
  friend bool operator==(const Fallible& left, const Fallible& right) requires detail::comparable_part<T> &&
      detail::comparable_part<Failure> {
    return static_cast<const Base&>(left) == static_cast<const Base&>(right);
  }
};

// The value or one user-facing message.
template <typename T>
using Result = Fallible<T, std::string>;

using Status = Result<void>;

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
#define TRY(expression)                                                       \
  ({                                                                          \
    auto try_result_ = (expression);                                          \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })
