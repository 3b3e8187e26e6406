#pragma once
// ASCII-only character classes and case handling, for protocol tokens (header names, schemes, file
// extensions, directives) and the model's key and kind names. The same in every locale.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dorv {

constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters A-Z and a-z change case; every other value (any byte of a multi-byte UTF-8 sequence
// among them) stays as it is.
constexpr char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
constexpr char32_t ascii_upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
constexpr char ascii_lower(char c) {
  return static_cast<char>(ascii_lower(static_cast<char32_t>(static_cast<unsigned char>(c))));
}
constexpr char ascii_upper(char c) {
  return static_cast<char>(ascii_upper(static_cast<char32_t>(static_cast<unsigned char>(c))));
}

// Whether `text` holds any of `words`, compared byte for byte.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Calls `use` with the ASCII-lower-cased text. The router lowers thousands of model ids per
// request: ids of ordinary length are lowered on the stack.
template <class Use>
auto with_ascii_lowercase(std::string_view text, Use use) {
  constexpr std::size_t kInline = 128;
  if (text.size() > kInline) return use(std::string_view(ascii_lowercase(text)));
  std::array<char, kInline> buffer;
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = ascii_lower(text[i]);
  return use(std::string_view(buffer.data(), text.size()));
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

constexpr bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// A C0 control character (a line break and a tab among them) or DEL.
constexpr bool has_ascii_control(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace dorv
