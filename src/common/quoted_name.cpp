/*
 * Builds the quote piece by piece, turning one decoded character at a time into its visible form
 * and stopping at the first piece that would pass the byte limit.
 */
#include "common/quoted_name.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace dorv {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The visible form of one character of the name.
std::string visible_form(const Utf8Step& step, std::string_view name, std::size_t at) {
  if (!step.well_formed) return std::string(kReplacementCharacter);
  if (is_control(step.code_point)) return fmt::format("\\u{:04X}", static_cast<unsigned>(step.code_point));
  return std::string(name.substr(at, step.length));
}

}  // namespace

std::string quoted_name(std::string_view name) {
  std::string quoted;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Step step = utf8_step(name, at);
    const std::string piece = visible_form(step, name, at);
    if (quoted.size() + piece.size() > kQuotedNameBytes) return quoted.append(kEllipsis);
    quoted += piece;
    at += step.length;
  }
  return quoted;
}

}  // namespace dorv
