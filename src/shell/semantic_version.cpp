/*
 * Parses a semantic version by peeling it from the right: build metadata after the first '+', then
 * the pre-release after the first '-' of what remains, then exactly three dotted numbers. Each
 * piece is checked as it is cut off, and the first bad one ends the parse with a failure that
 * quotes the whole input. The helpers work on views into the caller's text; only the finished
 * result copies the two suffixes into strings.
 */
#include "shell/context.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "common/text.h"

namespace dorv::shell {
namespace {

bool is_identifier_char(char c) { return is_ascii_alphanumeric(c) || c == '-'; }

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> parse_core_number(std::string_view text) {
  // "0" passes but "01" and the empty string do not. Checking for digits first also keeps out
  // signs and spaces.
  if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and is
  // refused here.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Pre-release numbers have no leading zero; build metadata numbers may have one.
enum class LeadingZeros { Allowed, Refused };

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text, LeadingZeros leading_zeros) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty text as well as a leading, trailing or doubled dot, so "1.0.0-" and
    // "1.0.0-a..b" both fail.
    if (part.empty()) return false;
    for (const char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    // Only all-digit parts count: "01" has a leading zero in this sense, "0a" does not.
    const bool leading_zero = is_numeric(part) && part.size() > 1 && part.front() == '0';
    if (leading_zero && leading_zeros == LeadingZeros::Refused) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return failure(fmt::format("\"{}\" is not a semantic version", text)); };

  std::string_view rest = text;
  std::string_view build;
  // The '+' must be cut before looking for '-', since build metadata may hold hyphens: "1.0.0+a-b"
  // has build "a-b" and no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(build, LeadingZeros::Allowed)) return invalid();
  }
  std::string_view pre_release;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (!valid_identifiers(pre_release, LeadingZeros::Refused)) return invalid();
  }

  std::optional<std::uint64_t> numbers[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    numbers[i] = parse_core_number(rest.substr(0, dot));
    if (!numbers[i]) return invalid();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return SemanticVersion{*numbers[0], *numbers[1], *numbers[2], std::string(pre_release), std::string(build)};
}

}  // namespace dorv::shell
