#pragma once
// The recent chat history a request carries as context.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// One earlier message. The role ("user" or "assistant") and the size (at most 12,000 bytes) are
// checked where the context block is built, so that every turn is tested, sent or not.
struct Turn {
  std::string role;
  std::string text;

  friend bool operator==(const Turn&, const Turn&) = default;
};

// The `history` argument of the ask command: absent or null is no history; otherwise an array of
// objects with the string members "role" and "text" (others ignored, none repeated). The failure
// is the argument message of the command layer.
Result<std::optional<std::vector<Turn>>> decode_history_arg(const Json* value);

}  // namespace dorv
