#include "account/pairing_request.h"

#include <fmt/format.h>

#include <vector>

#include "common/text.h"
#include "common/unicode_text.h"
#include "common/utf8.h"

namespace dorv {
namespace {

// The text up to the line feed at or after `from`, without that line feed and one carriage
// return just before it; `next` moves past the line feed (to npos after the last line).
std::string_view line_at(std::string_view text, std::size_t from, std::size_t& next) {
  const std::size_t end = text.find('\n', from);
  std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
  next = end == std::string_view::npos ? std::string_view::npos : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The first two pieces of the line split at runs of Unicode white space.
std::pair<std::string_view, std::string_view> method_and_target(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < line.size() && pieces.size() < 2;) {
    const DecodedCharacter character = decode_character(line, at);
    const bool space = is_unicode_white_space(character.code_point);
    if (space && start != std::string_view::npos) {
      pieces.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += character.length;
  }
  if (start != std::string_view::npos && pieces.size() < 2) pieces.push_back(line.substr(start));
  pieces.resize(2);
  return {pieces[0], pieces[1]};
}

// The value of the first line that starts with "origin" (any case) and a colon, trimmed.
std::optional<std::string_view> first_origin(std::string_view text) {
  constexpr std::string_view kName = "origin";
  for (std::size_t from = 0; from != std::string_view::npos;) {
    const std::string_view line = line_at(text, from, from);
    if (line.size() > kName.size() && starts_with_ignoring_ascii_case(line, kName) && line[kName.size()] == ':') {
      return trim_unicode(line.substr(kName.size() + 1));
    }
  }
  return std::nullopt;
}

std::string allowed_answer(std::string_view status, std::string_view origin, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\n"
      "Access-Control-Allow-Origin: {}\r\n"
      "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Content-Type\r\n"
      "Access-Control-Allow-Private-Network: true\r\n"
      "Vary: Origin\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      status, origin, body.size(), body);
}

}  // namespace

std::optional<std::string> pairing_answer(std::string_view head, std::string_view user_code,
                                          std::string_view allowed_origin) {
  const std::string text = utf8_replacing_invalid(head);
  std::size_t next = 0;
  const auto [method, target] = method_and_target(line_at(text, 0, next));
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kPairingPath || (method != "GET" && method != "OPTIONS")) return std::nullopt;

  const std::optional<std::string_view> origin = first_origin(text);
  if (!origin || *origin != allowed_origin) return std::string(kPairingForbidden);
  if (method == "OPTIONS") return allowed_answer("204 No Content", allowed_origin, "");
  return allowed_answer("200 OK", allowed_origin, fmt::format("{{\"userCode\":\"{}\"}}", user_code));
}

}  // namespace dorv
