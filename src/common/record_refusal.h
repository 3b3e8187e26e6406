#pragma once
// The answer to a command whose record argument its reader refused: a sentence naming the command,
// the key and where in the record the fault is, made from the refusal's kind and never from the
// reader's own text.
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "common/strict_json.h"

namespace dorv {

inline std::string record_refusal_message(std::string_view command, std::string_view key, const JsonError& error) {
  std::string where(key);
  if (!error.path.empty() && error.path.front() != '[') where += '.';
  where += error.path;
  std::string_view what = "has a value that is not accepted";
  switch (error.fault) {
    case JsonFault::NotJson: what = "is not JSON"; break;
    case JsonFault::WrongType: what = "has the wrong type"; break;
    case JsonFault::OutOfRange: what = "is out of range"; break;
    case JsonFault::Missing: what = "is missing"; break;
    case JsonFault::Repeated: what = "is given more than once"; break;
    case JsonFault::Unknown: what = "is not a field this command takes"; break;
    case JsonFault::Unexpected: break;
  }
  return fmt::format("Invalid value for the key `{}` of command `{}`: `{}` {}.", key, command, where, what);
}

}  // namespace dorv
