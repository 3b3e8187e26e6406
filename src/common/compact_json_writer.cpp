/*
 * Builds JSON text by appending straight to the caller's string. Every value and key first passes
 * through before_value, which decides on the comma from a stack with one flag per open container.
 * The caller must pair each begin with its end and give each key one value, since nothing here
 * checks the nesting.
 */
#include "common/compact_json_writer.h"

#include <charconv>

#include "common/utf8.h"

namespace dorv {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the run not yet copied. Unescaped bytes are appended in whole runs: for a"b the quote
  // flushes a, its escape follows, and the rest is flushed after the loop.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because bytes of non-ASCII text would be negative in a signed char and be taken
    // for control characters.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.substr(plain_from));
  out.push_back('"');
}

// A value right after its key takes no comma. Otherwise the first item of a container only clears
// the flag, and later ones get a comma: in [1,2] the 1 finds true, the 2 finds false. At the top
// level nothing is added.
void CompactJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (container_empty_.empty()) return;
  if (!container_empty_.back()) out_.push_back(',');
  container_empty_.back() = false;
}

void CompactJsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  container_empty_.push_back(true);
}

void CompactJsonWriter::end_object() {
  out_.push_back('}');
  container_empty_.pop_back();
}

void CompactJsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  container_empty_.push_back(true);
}

void CompactJsonWriter::end_array() {
  out_.push_back(']');
  container_empty_.pop_back();
}

void CompactJsonWriter::key(std::string_view name) {
  before_value();
  // Once set, the flag stays set for the writer's lifetime, so one check at the end covers all the
  // text.
  if (!is_valid_utf8(name)) wrote_invalid_utf8_ = true;
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void CompactJsonWriter::string(std::string_view text) {
  before_value();
  if (!is_valid_utf8(text)) wrote_invalid_utf8_ = true;
  append_json_string(out_, text);
}

void CompactJsonWriter::integer(std::int64_t number) {
  before_value();
  // The longest 64-bit number, sign included, has 20 characters, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void CompactJsonWriter::unsigned_integer(std::uint64_t number) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void CompactJsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void CompactJsonWriter::null() {
  before_value();
  out_.append("null");
}

// Recurses once per nesting level, through the same calls a caller would use, so it can also fill
// in a value after key().
void CompactJsonWriter::value(const Json& json) {
  switch (json.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto member = json.begin(); member != json.end(); ++member) {
        key(member.key());
        value(member.value());
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const Json& element : json) value(element);
      end_array();
      return;
    case Json::value_t::string: string(json.get_ref<const std::string&>()); return;
    case Json::value_t::number_integer: integer(json.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: unsigned_integer(json.get<std::uint64_t>()); return;
    case Json::value_t::number_float:
      // The shortest text that reads back as the same double.
      before_value();
      out_.append(json.dump());
      return;
    case Json::value_t::boolean: boolean(json.get<bool>()); return;
    default: null(); return;
  }
}

void json_write_str_field(CompactJsonWriter& writer, std::string_view name, std::string_view value) {
  writer.key(name);
  writer.string(value);
}

}  // namespace dorv
