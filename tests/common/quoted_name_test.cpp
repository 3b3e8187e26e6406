/*
 * Checks that quoted_name gives a short, printable form of a name. Text within the limit passes
 * through unless it holds control characters or ill-formed bytes, and longer text is cut and
 * marked with an ellipsis. The limit counts bytes of the output, escapes included, and the
 * ellipsis comes on top of it.
 */
#include "common/quoted_name.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"

namespace dorv {
namespace {

const std::string kEllipsis = "\u2026";

TEST(QuotedName, ShortNamesStayAndLongOnesAreCutAtAWholeCharacter) {
  const std::string sixty_four(64, 'n');
  // 63 letters and a two-byte character make 65 bytes, so the whole character goes; 60 letters and
  // a four-byte one make exactly 64 and stay. A control character counts as its six-byte escape:
  // 60 + 6 is 66, so the escape is dropped whole.
  const struct {
    const char* name;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"an ordinary name", "stop_all", "stop_all"},
      {"spaces and case stay", "Stop_all ", "Stop_all "},
      {"exactly the limit", sixty_four, sixty_four},
      {"one byte past it", sixty_four + "x", sixty_four + kEllipsis},
      {"a two-byte character that would cross the limit", std::string(63, 'n') + "\u00E9",
       std::string(63, 'n') + kEllipsis},
      {"a four-byte character that fits", std::string(60, 'n') + "\U0001F600", std::string(60, 'n') + "\U0001F600"},
      {"a four-byte character that does not", std::string(61, 'n') + "\U0001F600x", std::string(61, 'n') + kEllipsis},
      {"control characters become visible escapes",
       "a\x01"
       "b\nc\x7F"
       "d\u0085",
       "a\\u0001b\\u000Ac\\u007Fd\\u0085"},
      {"an escape is never split", std::string(60, 'n') + "\x01", std::string(60, 'n') + kEllipsis},
      {"ill-formed bytes become U+FFFD",
       "a\xFF"
       "b\xC3",
       "a\uFFFDb\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_name(c.text), c.quoted) << c.name;
}

// An 8 MB name, and one of 8 MB of control characters, each of which JSON would write as six
// bytes: the quote stays a short prefix.
TEST(QuotedName, AHugeNameIsQuotedShort) {
  for (const std::string& name : {std::string(8 << 20, 'x'), std::string(8 << 20, '\x01')}) {
    const std::string quoted = quoted_name(name);
    EXPECT_LE(quoted.size(), kQuotedNameBytes + kEllipsis.size());
    EXPECT_TRUE(quoted.ends_with(kEllipsis));
    // JSON doubles the backslash of each escape: ten escapes grow from 60 to 70 bytes, and the
    // ellipsis and two quotes bring the answer to 75.
    EXPECT_LT(Json(quoted).dump().size(), 2 * kQuotedNameBytes + 8) << "as written into a JSON answer";
  }
}

}  // namespace
}  // namespace dorv
