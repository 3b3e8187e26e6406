/*
 * Turns the host text of a URL into its serialized form, or into nothing when the text is not a
 * valid host. parse_host picks the route: bracketed text goes to the IPv6 parser, an opaque host
 * is only checked and percent-encoded, and other text is percent-decoded, mapped to an ASCII
 * domain and, when its last label is numeric, read again as IPv4. The checks for forbidden
 * characters and numbers come after decoding and mapping, because either step can produce a
 * delimiter or a digit. The calls share no state but the ICU handle, which is opened once and
 * kept.
 */
#include "common/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/url_encoding.h"
#include "common/utf8.h"

namespace dorv::url_parsing {
namespace {

// "%" is absent here, so an opaque host may contain it; the domain check below adds it.
constexpr bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Applied to a domain that is already percent-decoded, so a "%" still present came from a broken
// escape or from "%25".
constexpr bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Takes the text between the brackets. Groups are stored from the left, and those after a "::" are
// moved to the right end afterwards. `compress` is the index just after the "::", which itself
// uses up one group, so it stands for at least one zero group.
std::optional<std::string> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  int group_index = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEnd; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++group_index;
  }
  while (at(p) != kEnd) {
    // Refuses a ninth group, and keeps every later write to address[group_index] inside the array.
    if (group_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++group_index;
      continue;
    }
    // At most four digits are read; a fifth is neither ":" nor the end and is refused below.
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two groups.
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal part, so they are read
      // again.
      p -= length;
      if (group_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<unsigned> ipv4_part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!ipv4_part) {
            ipv4_part = number;
          } else if (*ipv4_part == 0) {
            // A part that starts with 0 may have no further digit: "0" passes, "01" does not.
            return std::nullopt;
          } else {
            ipv4_part = *ipv4_part * 10 + number;
          }
          if (*ipv4_part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one group: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        address[group_index] = static_cast<std::uint16_t>(address[group_index] * 0x100 + *ipv4_part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon cannot end the address; in "1::" the second colon is still ahead here, so
      // that passes.
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[group_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the groups after the "::" to the end, last one first. For "1::8" the 8 was stored at
    // index 2, with compress 2 and group_index 3, so one swap exchanges indexes 7 and 2 and leaves
    // zeros between.
    int swaps = group_index - *compress;
    group_index = 7;
    while (group_index != 0 && swaps > 0) {
      std::swap(address[group_index], address[*compress + swaps - 1]);
      --group_index;
      --swaps;
    }
  } else if (group_index != 8) {
    return std::nullopt;
  }

  // Serialize: the first longest run of two or more zero groups becomes "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting at length 1 and comparing with ">" leaves a lone zero alone and keeps the first of
    // equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The group before has already written its own colon, so only a run at the very start needs
      // both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex_group;
    // The test for an empty string makes a zero group come out as "0".
    for (unsigned v = address[i]; v != 0 || hex_group.empty(); v >>= 4)
      hex_group.insert(hex_group.begin(), kHex[v & 0xF]);
    out += hex_group;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// An IPv4 number: decimal, octal with a leading 0, hexadecimal with 0x. Values are capped just
// past 2^32 so that long digit strings cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    // A bare "0x" leaves no digits and counts as zero.
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(hex_value(static_cast<unsigned char>(c)));
    } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Capping after each digit keeps the next multiplication far below 64 bits, and the capped
    // value still exceeds the largest limit parse_ipv4 allows, 2^32.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Gives at least one part even for empty text, which is why callers may use back() without a
// check. "a.b." gives "a", "b" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes one to four numbers, the last of which fills all the bytes that remain: "127.1" is 127 *
// 2^24 + 1, written as 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The limit shrinks with the count: 2^32 for a lone number, 2^24 for the last of two, 256 for
  // the last of four.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// UTS #46 ToASCII as browsers run it for hosts: nontransitional, CheckBidi and CheckJoiners on,
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. ICU reports the hyphen and length
// checks as separate error bits, so those are the ones left out.
std::optional<std::string> idna_to_ascii(const std::string& domain) {
  // Opened on the first call and shared by later ones; if opening fails, the null handle stays and
  // every later call returns nothing.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* handle = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? handle : nullptr;
  }();
  if (!idna) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // ICU reports the length it needs, so the second attempt has room for the text and its
      // terminating NUL.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // An ASCII domain without Punycode labels comes out of UTS #46 simply lower-cased.
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  if (plain) {
    // An "xn--" label needs ICU even though it is ASCII, because its Punycode has to be decoded
    // and checked.
    for (auto label : split_dots(domain)) {
      if (starts_with_ignoring_ascii_case(label, "xn--")) plain = false;
    }
  }
  std::optional<std::string> result = plain ? ascii_lowercase(domain) : idna_to_ascii(domain);
  // Mapping can remove characters, so a domain that was not empty can become empty here.
  if (!result || result->empty()) return std::nullopt;
  return result;
}

// The text is neither decoded nor lower-cased, and empty text gives an empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::u32string_view in) {
  std::string out;
  for (char32_t c : in) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, c0_control_set);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view in, HostKind kind) {
  if (!in.empty() && in.front() == '[') {
    // A lone "[" fails here too, so at least two characters remain for the subtraction below.
    if (in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (kind == HostKind::Opaque) return parse_opaque_host(in);

  // Percent-decode the UTF-8 bytes; what is not UTF-8 afterwards would become U+FFFD, which no
  // domain may hold.
  const std::string encoded = encode_utf8(in);
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    // An incomplete escape is copied as it stands. Decoding runs once only: "%2541" becomes "%41",
    // whose "%" is refused below.
    if (c == '%' && i + 2 < encoded.size() && is_ascii_hex_digit(static_cast<unsigned char>(encoded[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(encoded[i + 2]))) {
      bytes.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(encoded[i + 1])) * 16 +
                                        hex_value(static_cast<unsigned char>(encoded[i + 2]))));
      i += 2;
    } else {
      bytes.push_back(static_cast<char>(c));
    }
  }
  if (!decode_utf8(bytes)) return std::nullopt;

  const auto ascii = domain_to_ascii(bytes);
  if (!ascii) return std::nullopt;
  // Catches delimiters that were escaped in the input: "a%2Fb" has become "a/b" by now.
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  // Escaped digits count as well: "%31.1" has become "1.1" and gives 1.0.0.1.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace dorv::url_parsing
