#pragma once
// A failure that carries, beside the message the user reads, a kind that its caller acts on, so that
// no caller tells failures apart by their wording.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.h"

namespace dorv {

// A plain message converts to the kind's first value, which each such enum keeps for "any other
// failure"; that is what lets a plain failure pass through TRY unchanged.
template <typename Kind>
struct KindedFailure {
  Kind kind{};
  std::string message;

  KindedFailure(std::string text) : message(std::move(text)) {}  // implicit on purpose: see above
  KindedFailure(Kind of, std::string text) : kind(of), message(std::move(text)) {}
};

template <typename T, typename Kind>
using KindedResult = Fallible<T, KindedFailure<Kind>>;

template <typename Kind>
std::unexpected<KindedFailure<Kind>> failure(Kind kind, std::string message) {
  return std::unexpected<KindedFailure<Kind>>(KindedFailure<Kind>(kind, std::move(message)));
}

// The same outcome with the message alone, where no caller further up asks for the kind.
template <typename T, typename Kind>
Result<T> without_kind(KindedResult<T, Kind> result) {
  if (!result) return failure(std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace dorv
