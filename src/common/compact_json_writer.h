#pragma once
// The exact compact JSON writer of the program: members in the order asked, no white space, and
// one fixed escaping of strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace dorv {

// Appends `text` as a JSON string literal: quotation mark and reverse solidus escaped; backspace,
// tab, line feed, form feed and carriage return as \b \t \n \f \r; every other code point below 32
// as \u00xx with lower-case hexadecimal digits; everything else (slash, DEL, non-ASCII) unchanged.
void append_json_string(std::string& out, std::string_view text);

// Writes compact JSON (no white space) into a text buffer, member by member in the order asked,
// putting the commas where they belong. It cannot fail: a text that is not UTF-8 is copied as it
// is, and `wrote_invalid_utf8()` tells a caller that must refuse such output.
class CompactJsonWriter {
 public:
  explicit CompactJsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member name inside an object; the next value written is its value.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t number);
  void unsigned_integer(std::uint64_t number);
  void boolean(bool value);
  void null();
  // Any JSON value, in the same exact form (member order as held).
  void value(const Json& json);

  bool wrote_invalid_utf8() const { return wrote_invalid_utf8_; }

 private:
  void before_value();

  std::string& out_;
  std::vector<bool> container_empty_;  // one entry per open object or array
  bool after_key_ = false;
  bool wrote_invalid_utf8_ = false;
};

// Appends the member `name` with a string value.
void json_write_str_field(CompactJsonWriter& writer, std::string_view name, std::string_view value);

}  // namespace dorv
