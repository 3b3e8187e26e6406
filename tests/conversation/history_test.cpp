#include "conversation/history.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

TEST(DecodeHistoryArg, ReadsTurnsInOrder) {
  EXPECT_EQ(decode_history_arg(nullptr).value(), std::nullopt);
  const Json null;
  EXPECT_EQ(decode_history_arg(&null).value(), std::nullopt);

  const Json turns = Json::parse(R"([{"role":"user","text":"hi","at":1},{"text":"hello","role":"assistant"},
                                     {"role":"system","text":""}])");
  // Roles and sizes are the context builder's to judge; the reader only reads.
  EXPECT_EQ(decode_history_arg(&turns).value(),
            (std::vector<Turn>{{"user", "hi"}, {"assistant", "hello"}, {"system", ""}}));
  const Json empty = Json::array();
  EXPECT_EQ(decode_history_arg(&empty).value(), std::vector<Turn>{});
}

TEST(DecodeHistoryArg, RefusesWhatIsNotAListOfTurns) {
  for (const char* refused : {R"({"role":"user","text":"hi"})", R"([{"role":"user"}])", R"([{"role":1,"text":"x"}])",
                              R"([{"role":"user","text":null}])", R"([["user","hi"]])", R"("user: hi")"}) {
    const Json value = Json::parse(refused);
    auto decoded = decode_history_arg(&value);
    ASSERT_FALSE(decoded.has_value()) << refused;
    EXPECT_TRUE(decoded.error().starts_with("Invalid value for the key `history` of command `ask`: ")) << decoded.error();
  }
}

}  // namespace
}  // namespace dorv
