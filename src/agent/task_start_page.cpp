#include "agent/task_start_page.h"

#include <glib.h>

#include <array>

#include "common/https_url.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "common/web_addresses.h"

namespace dorv {
namespace {

using namespace std::string_view_literals;

struct SiteKeyword {
  std::string_view keyword;
  std::string_view site;  // the provider of the site's home page among the social websites
};

// Tested in this order; the first keyword the request names wins, so a request that names both
// Twitter and Instagram opens X. A keyword with a dot is a host name and counts only as a whole
// one (or a subdomain of it): "x.com" is not in "netflix.com" nor in "x.com.example". Any other
// keyword counts where a word begins with it, which lets endings through ("youtubers", the
// Persian "اینستاگرام") but not a longer word around it. The Persian words are spelled with FARSI YEH (U+06CC), KEHEH
// (U+06A9) and GAF (U+06AF): a request typed with the Arabic yeh or kaf does not match them.
constexpr std::array<SiteKeyword, 18> kSiteKeywords = {{
    {"x.com"sv, "x"sv},
    {"twitter"sv, "x"sv},
    {"\u062A\u0648\u06CC\u06CC\u062A\u0631"sv, "x"sv},  // توییتر
    {"instagram.com"sv, "instagram"sv},
    {"instagram"sv, "instagram"sv},
    {"\u0627\u06CC\u0646\u0633\u062A\u0627"sv, "instagram"sv},  // اینستا
    {"youtube.com"sv, "youtube"sv},
    {"youtube"sv, "youtube"sv},
    {"\u06CC\u0648\u062A\u06CC\u0648\u0628"sv, "youtube"sv},  // یوتیوب
    {"facebook.com"sv, "facebook"sv},
    {"facebook"sv, "facebook"sv},
    {"\u0641\u06CC\u0633\u0628\u0648\u06A9"sv, "facebook"sv},  // فیسبوک
    {"tiktok.com"sv, "tiktok"sv},
    {"tiktok"sv, "tiktok"sv},
    {"web.telegram.org"sv, "telegram"sv},
    {"telegram"sv, "telegram"sv},
    {"\u062A\u0644\u06AF\u0631\u0627\u0645"sv, "telegram"sv},  // تلگرام
    {"web.bale.ai"sv, "bale"sv},
}};

bool is_word_character(char32_t c) {
  return g_unichar_isalnum(static_cast<gunichar>(c)) || g_unichar_ismark(static_cast<gunichar>(c));
}
bool is_host_character(char32_t c) { return is_word_character(c) || c == U'-' || c == U'_'; }

// The character that ends just before byte `at` (> 0); U+FFFD when the bytes there are ill-formed.
char32_t character_before(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const DecodedCharacter character = decode_character(text, start);
  return start + character.length == at ? character.code_point : kReplacementCodePoint;
}

// Whether the keyword at [at, end) of the text stands on its own, as a host name or as the start of
// a word.
bool stands_alone(std::string_view text, std::size_t at, std::size_t end, bool host_name) {
  if (at > 0) {
    const char32_t before = character_before(text, at);
    // A dot before a host name makes a subdomain of the same site.
    if (host_name ? is_host_character(before) : is_word_character(before)) return false;
  }
  if (!host_name || end == text.size()) return true;
  const DecodedCharacter after = decode_character(text, end);
  if (is_host_character(after.code_point)) return false;
  // A dot that goes on into a label makes a longer host name; one that ends the sentence does not.
  if (after.code_point != U'.') return true;
  const std::size_t next = end + after.length;
  return next == text.size() || !is_host_character(decode_character(text, next).code_point);
}

bool names_keyword(std::string_view text, std::string_view keyword) {
  const bool host_name = keyword.find('.') != std::string_view::npos;
  for (std::size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1)) {
    if (stands_alone(text, at, at + keyword.size(), host_name)) return true;
  }
  return false;
}

constexpr std::string_view home_page(std::string_view site) {
  for (const auto& website : config::kSocialWebsites) {
    if (website.provider == site) return website.address;
  }
  return {};
}

// The characters that wrap a link in running text: quotes, closing brackets and the ideographic
// full stop and Arabic comma that follow it in Chinese and Persian writing. A full stop, a comma or
// white space is not among them.
constexpr bool is_link_wrapping(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u3002' || c == U'\u060C';
}

constexpr std::string_view kHttps = "https://";

std::string_view first_token(std::string_view text) {
  std::size_t at = 0;
  auto white_at = [&](std::size_t i) { return is_unicode_white_space(decode_character(text, i).code_point); };
  while (at < text.size() && white_at(at)) at += decode_character(text, at).length;
  if (at == text.size()) return text;
  std::size_t end = at;
  while (end < text.size() && !white_at(end)) end += decode_character(text, end).length;
  return text.substr(at, end - at);
}

std::string_view trim_link_wrapping(std::string_view token) {
  while (!token.empty()) {
    const DecodedCharacter first = decode_character(token, 0);
    if (!is_link_wrapping(first.code_point)) break;
    token.remove_prefix(first.length);
  }
  while (!token.empty()) {
    // Step back to the start of the last character: past every continuation byte.
    std::size_t last = token.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(token[last]) & 0xC0) == 0x80) --last;
    const DecodedCharacter character = decode_character(token, last);
    if (last + character.length != token.size() || !is_link_wrapping(character.code_point)) break;
    token.remove_suffix(character.length);
  }
  return token;
}

}  // namespace

std::optional<std::string> task_start_page(std::string_view request) {
  const std::string lowered = unicode_lower(request);
  for (const auto& [keyword, site] : kSiteKeywords) {
    if (names_keyword(lowered, keyword) || names_keyword(request, keyword)) {
      return std::string(home_page(site));
    }
  }

  const std::size_t link = request.find(kHttps);
  if (link == std::string_view::npos) return std::nullopt;
  std::string_view rest = request.substr(link + kHttps.size());
  rest = rest.substr(0, rest.find(kHttps));
  std::string page(kHttps);
  page += trim_link_wrapping(first_token(rest));
  if (!validate_https_url(page)) return std::nullopt;
  return page;
}

}  // namespace dorv
