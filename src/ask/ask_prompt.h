#pragma once
// The one prompt text of a request: what the model needs besides its system prompt, in a fixed
// order.
#include <string>
#include <string_view>

namespace dorv {

// "SITUATION: …desktop_enabled=…. attached_file=…. …": what the program can do right now.
std::string desktop_situation_line(bool desktop_enabled, bool attached_file);

struct AskPromptParts {
  std::string_view context_block;     // memory and earlier turns; empty for a connection test
  std::string_view request_text;      // as typed: not trimmed, not escaped
  std::string_view attachment_block;  // begins with its own line feeds; empty without a file
  std::string_view situation_line;
  std::string_view saved_social_connections;  // a compact JSON array, "[]" when none
};

std::string build_ask_prompt(const AskPromptParts& parts);

}  // namespace dorv
