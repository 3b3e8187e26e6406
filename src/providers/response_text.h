#pragma once
// Reading a successful (2xx) answer of a model call.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "providers/model_failure.h"
#include "providers/provider.h"

namespace dorv {

// An answer is usable when it has at least one byte and fewer than this many.
inline constexpr std::size_t kMaxAnswerBytes = 100'000;

// Nothing when `parts` is null or not an array; otherwise the "text" strings of the parts in order,
// joined by one line feed, skipping thought parts ("thought": true) and parts without a text string.
std::optional<std::string> collect_response_text(const Json* parts);

// The answer text of a 2xx body in the provider family's format, or the "response" failure (not
// JSON, no text, a text too long to use) or the "truncated" one (the output limit was reached,
// text or not).
ModelOutcome read_success_body(Provider provider, std::string_view body);

}  // namespace dorv
