/*
 * Turns a Json tree into compact JSON text, appended straight to a byte vector. json_body_bytes
 * reserves an estimated size, then Writer walks the tree recursively and writes each value in
 * turn. In strings, stretches that need no change are passed over eight bytes at a time and copied
 * in one go; the walk drops to single bytes near a quote, a backslash, a control character or a
 * non-ASCII byte. Value kinds without a case in Writer go to to_json_text.
 */
#include "providers/json_body.h"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#include "common/utf8.h"

namespace dorv {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Nonzero exactly when some byte of the word is zero: subtracting 1 from a zero byte borrows and
// sets its high bit, which ~word lets through. The borrow can also flag a 0x01 byte just above a
// zero one, so the result answers yes or no and does not say which byte.
constexpr std::uint64_t has_zero_byte(std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; }

// True when none of the eight bytes needs escaping or checking: all are 0x20..0x7F and none is a
// quote or a backslash.
constexpr bool all_plain(std::uint64_t word) {
  const std::uint64_t high = word & kHighBits;
  // The same trick with 0x20 in place of 1: 0x1F - 0x20 gives 0xFF and is flagged, 0x20 - 0x20
  // gives 0 and is not. Below, XOR with a repeated quote or backslash turns a matching byte into
  // zero.
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return (high | below_space | has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\'))) == 0;
}

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void raw(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void byte(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }

  void string(std::string_view text) {
    byte('"');
    const char* data = text.data();
    const std::size_t size = text.size();
    // Bytes from run_start up to index are accepted but not yet written; they go out together when
    // a byte needs treatment or the text ends.
    std::size_t run_start = 0;
    std::size_t index = 0;
    while (index < size) {
      if (index + 8 <= size) {
        std::uint64_t word;
        // Copied with memcpy since index may have any alignment. Byte order does not matter, as
        // the test treats all eight bytes alike.
        std::memcpy(&word, data + index, sizeof word);
        if (all_plain(word)) {
          index += 8;
          continue;
        }
      }
      const auto c = static_cast<unsigned char>(data[index]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++index;
        continue;
      }
      raw(text.substr(run_start, index - run_start));
      index += c < 0x80 ? escape(c) : utf8_sequence(text, index);
      run_start = index;
    }
    raw(text.substr(run_start));
    byte('"');
  }

  void value(const Json& json) {
    switch (json.type()) {
      case Json::value_t::object: {
        byte('{');
        bool first = true;
        for (const auto& [key, member] : json.items()) {
          if (!first) byte(',');
          first = false;
          string(key);
          byte(':');
          value(member);
        }
        byte('}');
        return;
      }
      case Json::value_t::array: {
        byte('[');
        bool first = true;
        for (const Json& element : json) {
          if (!first) byte(',');
          first = false;
          value(element);
        }
        byte(']');
        return;
      }
      case Json::value_t::string: string(json.get_ref<const std::string&>()); return;
      case Json::value_t::number_unsigned: raw(fmt::format_int(json.get<std::uint64_t>()).c_str()); return;
      case Json::value_t::number_integer: raw(fmt::format_int(json.get<std::int64_t>()).c_str()); return;
      case Json::value_t::boolean: raw(json.get<bool>() ? "true" : "false"); return;
      case Json::value_t::null: raw("null"); return;
      default:
        // Floating-point numbers and the rest are rare in a request: the library writes them.
        raw(to_json_text(json));
        return;
    }
  }

 private:
  // Writes the escape of one ASCII byte; returns the bytes consumed (1).
  std::size_t escape(unsigned char c) {
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case '\n': raw("\\n"); break;
      case '\r': raw("\\r"); break;
      case '\t': raw("\\t"); break;
      case '\b': raw("\\b"); break;
      case '\f': raw("\\f"); break;
      default: raw(fmt::format("\\u{:04x}", c)); break;
    }
    return 1;
  }

  // Copies one well-formed UTF-8 sequence, or writes U+FFFD for an ill-formed stretch; returns the
  // bytes consumed.
  std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const Utf8Step step = utf8_step(text, at);
    raw(step.well_formed ? text.substr(at, step.length) : kReplacementCharacter);
    return step.length;
  }

  std::vector<std::uint8_t>& out_;
};

// An estimate only: {"a":"b"} counts 2 + 1 + 4 + 3 = 10 for 9 bytes written, where the 4 covers a
// key's quotes, colon and comma. Escapes are not counted, so the text can outgrow it, and the
// vector then reallocates.
std::size_t estimated_size(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : json.items()) size += key.size() + 4 + estimated_size(member);
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const Json& element : json) size += 1 + estimated_size(element);
      return size;
    }
    case Json::value_t::string: return json.get_ref<const std::string&>().size() + 2;
    default: return 24;
  }
}

}  // namespace

std::vector<std::uint8_t> json_body_bytes(const Json& value) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(estimated_size(value) + 64);
  Writer writer(bytes);
  writer.value(value);
  return bytes;
}

}  // namespace dorv
