#pragma once
// Reading one command message (from the page, or a line of the command harness): JSON whose
// nesting is bounded. Every later walk over a value (copying, comparing, writing) recurses once per
// level, so a value nested a hundred thousand levels deep would run a thread out of stack; such a
// message is refused as it is read, and the refusal still names the command it was for.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// Levels of arrays and objects a message may hold, the message object itself included.
inline constexpr std::size_t kMaxMessageDepth = 128;

struct MessageRefusal {
  enum class Reason { NotJson, TooDeep, Repeated } reason = Reason::NotJson;
  // With TooDeep and Repeated, the message's top-level "cmd" when it is a string, and its top-level "id" when
  // it is a number, a string or null (read before the refusal or after it); empty and null
  // otherwise.
  std::string command;
  Json id = nullptr;
  // With Repeated, the first member name given twice in one object.
  std::string member;
};

// Reads `text` as exactly one JSON value (white space around it allowed) of at most
// kMaxMessageDepth levels, in which no object names a member twice. Never throws.
Fallible<Json, MessageRefusal> parse_message_json(std::string_view text);

// The answer to a message refused as too deep: a sentence naming the command when it is known
// (its short quoted form, common/quoted_name.h).
std::string too_deep_message(std::string_view command);

// The answer to a message refused as too deep or for a repeated member, naming the command when
// it is known.
std::string refusal_message(const MessageRefusal& refusal);

}  // namespace dorv
