/*
 * Pins how the `history` argument of `ask` is decoded: a good list becomes turns in the order
 * received, and a bad one becomes a message that names the place of the fault.
 */
#include "conversation/history.h"

#include <gtest/gtest.h>

namespace dorv {
namespace {

TEST(DecodeHistoryArg, ReadsTurnsInOrder) {
  // An absent argument and a JSON null both mean no history, which stays distinct from the empty
  // array below, whose result is a present but empty list.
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

TEST(DecodeHistoryArg, RefusesWhatIsNotAListOfTurnsNamingWhere) {
  // The index counts from zero and points at the offending turn: in the third case turn 0 is good,
  // so `history[1].role` is named.
  const struct {
    const char* json;
    const char* refusal;
  } cases[] = {
      {R"({"role":"user","text":"hi"})", "`history` has the wrong type."},
      {R"([{"role":"user"}])", "`history[0].text` is missing."},
      {R"([{"role":"user","text":"a"},{"role":1,"text":"x"}])", "`history[1].role` has the wrong type."},
      {R"([{"role":"user","text":null}])", "`history[0].text` has the wrong type."},
      {R"([["user","hi"]])", "`history[0]` has the wrong type."},
      {R"("user: hi")", "`history` has the wrong type."},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    auto decoded = decode_history_arg(&value);
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error(), std::string("Invalid value for the key `history` of command `ask`: ") + c.refusal);
  }
}

}  // namespace
}  // namespace dorv
