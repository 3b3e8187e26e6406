/*
 * Checks that a draft map is written as one `draft` member, with its keys sorted by byte value and
 * its texts escaped, by comparing the finished JSON text of each case.
 */
#include "conversation/draft_field.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

struct DraftCase {
  const char* name;
  TextMap draft;
  std::string written;  // the whole object holding the member
};

TEST(DraftField, WritesTheEntriesAsOneObjectInAscendingByteOrderOfTheKeys) {
  const DraftCase cases[] = {
      {"empty", {}, R"({"draft":{}})"},
      {"upper case sorts before lower case, and non-ASCII last",
       {{"post", "p"}, {"Name", "n"}, {"\xC3\xA9", "e"}, {"dailyUtc", "d"}},
       "{\"draft\":{\"Name\":\"n\",\"dailyUtc\":\"d\",\"post\":\"p\",\"\xC3\xA9\":\"e\"}}"},
      {"values are escaped as JSON strings", {{"welcome", "say \"hi\"\n"}}, R"({"draft":{"welcome":"say \"hi\"\n"}})"},
  };
  for (const DraftCase& c : cases) {
    std::string out;
    CompactJsonWriter writer(out);
    // write_draft_field adds a key and its value, so it needs an object that is already open;
    // these calls supply the outer braces seen in `written`.
    writer.begin_object();
    write_draft_field(writer, c.draft);
    writer.end_object();
    EXPECT_EQ(out, c.written) << c.name;
  }
}

}  // namespace
}  // namespace dorv
