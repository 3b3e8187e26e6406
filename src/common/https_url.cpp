/*
 * Checks a link in a fixed order, size, then UTF-8 and control characters, then the parsed parts,
 * and returns the message of the first check that fails.
 */
#include "common/https_url.h"

#include "common/utf8.h"
#include "common/web_url.h"

namespace dorv {

Status validate_https_url(std::string_view text) {
  constexpr std::size_t kMaxBytes = 4096;
  if (text.size() > kMaxBytes) return failure("Invalid URL");
  const auto code_points = decode_utf8(text);
  if (!code_points) return failure("Invalid URL");
  for (char32_t c : *code_points) {
    // Tabs and line breaks fall in these ranges, so such text is refused before it is parsed.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return failure("Invalid URL");
  }
  const auto url = parse_web_url(text);
  if (!url) return failure("Enter a complete HTTPS URL");
  if (url->scheme != "https" || !url->host || !url->username.empty() || !url->password.empty()) {
    return failure("Only HTTPS browser URLs without embedded credentials are supported.");
  }
  return {};
}

}  // namespace dorv
