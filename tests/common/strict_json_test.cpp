/*
 * Checks the strict JSON reader in its layers. parse_json_strict turns text into one value or an
 * error, read_json_integer takes a whole number from a value if the type can hold it, and
 * StrictObject reads the named fields of an object. Repeated members survive a default parse,
 * which lets StrictObject find a repeated field itself. An error carries its kind, a path and a
 * sentence, and the outer readers extend the last two as it passes through them.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/compact_json_writer.h"
#include "common/utf8.h"

namespace dorv {
namespace {

// Gives the parsed value back as text without white space. Member order and repeated members stay
// visible in it, which a comparison by lookup would miss.
std::string compact(const Json& value) {
  std::string out;
  CompactJsonWriter writer(out);
  writer.value(value);
  return out;
}

struct ParseCase {
  std::string text;
  const char* written;  // the value written back compactly; nullptr: refused
};

TEST(StrictJsonParse, ReadsOneValueAndKeepsWhatTypedReadersNeed) {
  // The written form shows what the parse keeps and what it settles: b stays before a, -0 comes
  // back as 0, and escaped characters come back as themselves. 1e400 is beyond the range of a
  // double and is refused, not read as infinity.
  const ParseCase cases[] = {
      {" {\"b\":1, \"a\":[true,null,\"x\"]}\n", R"({"b":1,"a":[true,null,"x"]})"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},  // a repeated member stays visible
      {"-0", "0"},
      {"1.5", "1.5"},
      {"\"\\u00e9\\/\"", "\"\xC3\xA9/\""},
      {"{} x", nullptr},
      {"{}{}", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"\xEF\xBB\xBF{}", nullptr},  // a byte-order mark
      {"{\"a\":1,}", nullptr},
      {"[1,]", nullptr},
      {"'a'", nullptr},
      {"NaN", nullptr},
      {"+1", nullptr},
      {"01", nullptr},
      {"1e400", nullptr},
      {"\"\xFF\"", nullptr},  // not UTF-8
      {"\"a\tb\"", nullptr},  // a raw control character in a string
      {"/* c */ 1", nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json_strict(c.text);
    // A refused text has no value to write back, so the case ends before the value is used.
    if (!c.written) {
      EXPECT_FALSE(value.has_value());
      continue;
    }
    ASSERT_TRUE(value.has_value()) << value.error().detail;
    EXPECT_EQ(compact(*value), c.written);
  }
}

TEST(StrictJsonParse, LookupsSeeTheFirstOfRepeatedMembers) {
  auto value = parse_json_strict(R"({"a":1,"b":0,"a":2})");
  ASSERT_TRUE(value.has_value());
  // Both copies of `a` count toward the size, yet the lookup gives 1 and no sign of the 2. Code
  // that looks members up by name has to check for repeats separately or ask the parser to refuse
  // them.
  EXPECT_EQ(value->size(), 3u);
  EXPECT_EQ(value->at("a"), 1);
}

TEST(StrictJsonParse, RefusesRepeatedMembersWhenAsked) {
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})", DuplicateMembers::Refuse).has_value());
  // The repeat sits in an object inside an object inside an array, so the check has to cover each
  // object and not just the outermost value.
  EXPECT_FALSE(parse_json_strict(R"([{"x":{"a":1,"a":2}}])", DuplicateMembers::Refuse).has_value());
  // The same name in different objects is no repetition.
  EXPECT_TRUE(parse_json_strict(R"({"a":{"a":1},"b":{"a":2}})", DuplicateMembers::Refuse).has_value());
}

TEST(StrictJsonParse, TellsIntegersFromNumbersWithAFractionOrExponent) {
  struct NumberCase {
    const char* text;
    Json::value_t type;
  };
  // The stored type follows the spelling as well as the value: 12.0 and 1e3 are floating although
  // they are whole. Integers past the 64-bit ranges become floating too, as 18446744073709551616
  // does, one more than the largest uint64 value.
  const NumberCase cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-5", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"12.0", Json::value_t::number_float},
      {"1e3", Json::value_t::number_float},
      {"1E+3", Json::value_t::number_float},
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775809", Json::value_t::number_float},
  };
  for (const NumberCase& c : cases) {
    auto value = parse_json_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
}

TEST(StrictJsonParse, RefusesNestingBeyondTheLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is still accepted; one more level is refused.
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(parse_json_strict(nested(kMaxJsonDepth + 1)).has_value());
  // A reader that called itself for each bracket without a limit could run out of stack here
  // instead of returning an error.
  EXPECT_FALSE(parse_json_strict(std::string(100'000, '[')).has_value());
}

TEST(StrictJsonIntegers, ReadExactlyTheRangeOfTheirType) {
  struct IntegerCase {
    const char* text;
    bool as_int32;
    bool as_uint32;
    bool as_uint64;
    bool as_int64;
  };
  // Most rows lie on an end of a type's range or one step past it: 2147483648 is too large for
  // int32 but fits the other three, and -1 fits the signed types alone. 12.0 and 1e3 are refused
  // for their spelling, and a string holding a digit is not converted.
  const IntegerCase cases[] = {
      {"0", true, true, true, true},
      {"2147483647", true, true, true, true},
      {"2147483648", false, true, true, true},
      {"-2147483648", true, false, false, true},
      {"-2147483649", false, false, false, true},
      {"4294967295", false, true, true, true},
      {"4294967296", false, false, true, true},
      {"-1", true, false, false, true},
      {"9223372036854775808", false, false, true, false},
      {"18446744073709551615", false, false, true, false},
      {"18446744073709551616", false, false, false, false},
      {"12.0", false, false, false, false},
      {"1e3", false, false, false, false},
      {"0.5", false, false, false, false},
      {"\"5\"", false, false, false, false},
      {"true", false, false, false, false},
      {"null", false, false, false, false},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json_strict(c.text);
    // Each text is valid JSON, so a refusal in this test comes from read_json_integer and not from
    // the parser.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(read_json_integer<std::int32_t>(*value).has_value(), c.as_int32);
    EXPECT_EQ(read_json_integer<std::uint32_t>(*value).has_value(), c.as_uint32);
    EXPECT_EQ(read_json_integer<std::uint64_t>(*value).has_value(), c.as_uint64);
    EXPECT_EQ(read_json_integer<std::int64_t>(*value).has_value(), c.as_int64);
  }
  // The table shows only that a value was read. Comparing the values at two far ends also rules
  // out one that was wrapped or cut on the way.
  auto largest = parse_json_strict("18446744073709551615");
  EXPECT_EQ(read_json_integer<std::uint64_t>(*largest).value(), UINT64_MAX);
  auto smallest = parse_json_strict("-2147483648");
  EXPECT_EQ(read_json_integer<std::int32_t>(*smallest).value(), INT32_MIN);
}

TEST(StrictObject, ReadsFieldsByNameWithTypesAndRanges) {
  auto value = parse_json_strict(R"({"ordinal":7,"id":"a","extra":[1],"retryAt":null,"on":true,"credit":2.5})");
  ASSERT_TRUE(value.has_value());
  // The list names the fields this reader knows. `nickname` is listed but not in the text, so it
  // counts as missing; `extra` is in the text but not listed, so has() does not report it.
  auto object = StrictObject::read(*value, {"id", "ordinal", "retryAt", "on", "nickname", "credit"});
  ASSERT_TRUE(object.has_value()) << object.error().detail;
  EXPECT_EQ(object->string("id").value(), "a");
  EXPECT_EQ(object->integer<std::uint32_t>("ordinal").value(), 7u);
  EXPECT_EQ(object->boolean("on").value(), true);
  // For an optional field null reads as absent by default, and NullMember::Refused turns the same
  // null into an error.
  EXPECT_EQ(object->optional_integer<std::uint64_t>("retryAt").value(), std::nullopt);
  EXPECT_FALSE(object->optional_integer<std::uint64_t>("retryAt", NullMember::Refused).has_value());
  EXPECT_EQ(object->optional_string("nickname").value(), std::nullopt);
  // The absent field that optional_string reads as no value is an error when asked for as a
  // required string.
  EXPECT_EQ(object->string("nickname").error().detail, "missing field `nickname`");
  EXPECT_EQ(object->string("ordinal").error().detail, "field `ordinal`: invalid type: an integer, expected a string");
  EXPECT_FALSE(object->integer<std::int8_t>("id").has_value());
  EXPECT_FALSE(object->has("extra"));
  EXPECT_EQ(object->number("credit").value(), 2.5);
  // number() takes integers as well, so 7 reads as 7.0.
  EXPECT_EQ(object->number("ordinal").value(), 7.0);
  EXPECT_FALSE(object->number("id").has_value());
  EXPECT_EQ(object->optional_number("retryAt").value(), std::nullopt);
}

TEST(StrictObject, RefusesRepeatedFieldsAndUnknownNamesWhenAsked) {
  auto repeated = parse_json_strict(R"({"id":"a","other":1,"other":2,"id":"a"})");
  ASSERT_TRUE(repeated.has_value());
  // The second `other` comes before the second `id`, yet the error names `id`: without
  // UnknownMembers::Refuse, repeats matter for listed fields alone.
  EXPECT_EQ(StrictObject::read(*repeated, {"id"}).error().detail, "duplicate field `id`");
  // A repeated name that is no field is ignored with the rest of the unknown names.
  auto ignored = parse_json_strict(R"({"id":"a","other":1,"other":2})");
  EXPECT_TRUE(StrictObject::read(*ignored, {"id"}).has_value());
  EXPECT_EQ(StrictObject::read(*ignored, {"id"}, UnknownMembers::Refuse).error().detail, "unknown field `other`");
  EXPECT_FALSE(StrictObject::read(Json::array(), {"id"}).has_value());
}

// A refusal tells its kind and where it is, from the outermost value read, so that a caller can
// make its own sentence without the reader's text.
TEST(StrictObject, RefusalsCarryTheirKindAndWhere) {
  // Reads in a fixed order and returns the first error: the parse, the object with its repeated
  // and unknown names, then id, size and tags. Errors are handed on unchanged, so their kind and
  // path reach the caller.
  const auto read_entry = [](std::string_view text) -> JsonResult<std::vector<std::string>> {
    auto value = parse_json_strict(text);
    if (!value) return std::unexpected(std::move(value.error()));
    auto object = StrictObject::read(*value, {"id", "tags", "size"}, UnknownMembers::Refuse);
    if (!object) return std::unexpected(std::move(object.error()));
    if (auto id = object->string("id"); !id) return std::unexpected(std::move(id.error()));
    // An absent size passes. 256 is one more than a uint8 can hold and is reported as OutOfRange,
    // which keeps it apart from a value of the wrong type.
    auto size = object->optional_integer<std::uint8_t>("size");
    if (!size) return std::unexpected(std::move(size.error()));
    return object->string_array("tags");
  };
  // The path is empty when the fault lies in the text or in the outermost value. Elements count
  // from zero, so the 3 in third place is tags[2].
  const struct {
    const char* text;
    JsonFault fault;
    const char* path;
  } cases[] = {
      {R"({"id":"a","tags":["x"],)", JsonFault::NotJson, ""},
      {R"(["a"])", JsonFault::WrongType, ""},
      {R"({"tags":[]})", JsonFault::Missing, "id"},
      {R"({"id":"a","id":"b","tags":[]})", JsonFault::Repeated, "id"},
      {R"({"id":"a","tags":[],"colour":"red"})", JsonFault::Unknown, "colour"},
      {R"({"id":7,"tags":[]})", JsonFault::WrongType, "id"},
      {R"({"id":"a","tags":[],"size":256})", JsonFault::OutOfRange, "size"},
      {R"({"id":"a","tags":["x","y",3]})", JsonFault::WrongType, "tags[2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_entry(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().fault, c.fault);
    EXPECT_EQ(read.error().path, c.path);
    EXPECT_FALSE(read.error().detail.empty());
  }
  EXPECT_EQ(read_entry(R"({"id":"a","tags":["x"]})").value(), std::vector<std::string>{"x"});

  // Further out, the path grows at its front.
  JsonError inner{JsonFault::Missing, "path", "missing field `path`"};
  // The calls go from the inside out: first the index 3, then the member `files` in front of it.
  // The word `file` goes into the sentence but not into the path.
  inner = within_element(inner, 3, "file").error();
  inner = within_member(inner, "files").error();
  EXPECT_EQ(inner.path, "files[3].path");
  EXPECT_EQ(inner.detail, "field `files`: file 3: missing field `path`");
}

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  // The lead byte alone does not decide: E0 80 would be overlong, ED A0 a surrogate and F4 90 past
  // U+10FFFF, so the range of the second byte depends on the first.
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3", false},              // cut short
      {"\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace
}  // namespace dorv
