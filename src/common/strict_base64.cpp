/*
 * Decodes through a table built at compile time, collecting six bits per character and giving out
 * a byte whenever eight are ready. Length, alphabet and leftover bits are all checked, and a
 * failure of one gives no bytes at all.
 */
#include "common/strict_base64.h"

#include <array>

namespace dorv {

namespace {

// Real entries run from 0 to 63, so this value cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decoding_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecoding = make_decoding_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so size() - 2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_length = text.size() - padding;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const std::uint8_t sextet = kDecoding[static_cast<unsigned char>(text[i])];
    if (sextet == kNotInAlphabet) return std::nullopt;  // also a "=" before the end
    bits = (bits << 6) | sextet;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      // Keeps only the unused low bits. "TQ==" gives 19 and 16, so 1232: byte 77, leftover 0.
      // "TR==" leaves 1 and is refused.
      bits &= (1u << bit_count) - 1;
    }
  }
  // The bits left over after the last whole byte must be zero: one text, one byte sequence.
  if (bits != 0) return std::nullopt;
  return bytes;
}

}  // namespace dorv
