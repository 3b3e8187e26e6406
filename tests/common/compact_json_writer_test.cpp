#include "common/compact_json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/strict_json.h"

namespace dorv {
namespace {

TEST(CompactJsonWriter, EscapesExactlyTheCharactersJsonRequires) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  std::string out;
  append_json_string(out, all_controls + "\"\\/\x7F\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\/\x7F\xC3\xA9\xF0\x9F\x98\x80\"");
  // What it writes reads back as the same text.
  auto read = parse_json_strict(out);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->get<std::string>(), all_controls + "\"\\/\x7F\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(CompactJsonWriter, PutsSeparatorsOnlyBetweenMembersAndElements) {
  std::string out;
  CompactJsonWriter writer(out);
  writer.begin_object();
  json_write_str_field(writer, "a", "1");
  writer.key("list");
  writer.begin_array();
  writer.integer(-3);
  writer.begin_object();
  writer.end_object();
  writer.unsigned_integer(UINT64_MAX);
  writer.begin_array();
  writer.end_array();
  writer.null();
  writer.end_array();
  writer.key("b");
  writer.boolean(false);
  writer.end_object();
  EXPECT_EQ(out, R"({"a":"1","list":[-3,{},18446744073709551615,[],null],"b":false})");
  EXPECT_FALSE(writer.wrote_invalid_utf8());
}

TEST(CompactJsonWriter, CopiesTextThatIsNotUtf8AndSaysSo) {
  std::string out;
  CompactJsonWriter writer(out);
  writer.string("\xFF");
  EXPECT_EQ(out, "\"\xFF\"");
  EXPECT_TRUE(writer.wrote_invalid_utf8());
}

}  // namespace
}  // namespace dorv
