#pragma once
// Reading a model's reply into its structured answer. Models are asked for one JSON object, but
// they fence it, wrap it in strings, put prose around it or answer in prose alone; this finds the
// object when there is one and turns a plain prose reply into an answer.
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// Replies longer than this are refused unread.
inline constexpr std::size_t kMaxModelReplyBytes = 100'000;

// The JSON object the reply holds (members in the order written, repeated names kept for the
// typed readers to refuse), or one of five user-facing messages. A prose reply becomes
// {"answer": the trimmed prose}. An "answer" member that is itself the text of an object with a
// string "answer" is replaced by that inner answer.
Result<Json> parse_model_answer(std::string_view reply);

}  // namespace dorv
