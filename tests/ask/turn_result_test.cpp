/*
 * Pins the exact JSON that write_turn_result_json produces. The golden cases compare whole
 * strings, so field order, names and explicit nulls count, not just the parsed meaning. The other
 * tests read escaped text back through the strict parser, and expect no output when a text is not
 * valid UTF-8, whether it stands at the top or inside a proposal's action.
 */
#include "ask/turn_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/strict_json.h"

namespace dorv {
namespace {

// Cards differ only in tool and title; the remaining fields are fixed so the expected strings stay
// short. The empty draft is still written, as {}.
Method card(Tool tool, std::string title) { return Method{tool, std::move(title), "b", "t", "p", "", {}}; }

struct GoldenCase {
  const char* name;
  TurnResult result;
  const char* json;
};

// A workflow that is present but empty becomes an object with an empty choices list and two nulls,
// while an absent one becomes a plain null, so a reader can tell the two apart.
TEST(WriteTurnResultJson, WritesEveryKindWithNullsForWhatIsAbsent) {
  // The largest 64-bit revision must keep all its digits, 18446744073709551615. Passed through a
  // double it would round up to 18446744073709551616. The click at x = -5 checks that a negative
  // coordinate keeps its sign.
  const GoldenCase cases[] = {
      {"answer", TurnResult{Workflow{}, TurnKind::Answer, "Hi", std::nullopt},
       R"({"workflow":{"choices":[],"next":null,"after":null},"kind":"answer","text":"Hi","proposal":null})"},
      {"blocked with choices and a next step",
       TurnResult{Workflow{{card(Tool::Bot, "Bot"), card(Tool::Memory, "Notes")},
                           card(Tool::Image, "Picture"),
                           card(Tool::Desktop, "Post")},
                  TurnKind::Blocked, "Which one?", std::nullopt},
       R"({"workflow":{"choices":[)"
       R"({"tool":"bot","title":"Bot","benefit":"b","tradeoff":"t","prompt":"p","script":"","draft":{}},)"
       R"({"tool":"memory","title":"Notes","benefit":"b","tradeoff":"t","prompt":"p","script":"","draft":{}}],)"
       R"("next":{"tool":"image","title":"Picture","benefit":"b","tradeoff":"t","prompt":"p","script":"","draft":{}},)"
       R"("after":{"tool":"desktop","title":"Post","benefit":"b","tradeoff":"t","prompt":"p","script":"","draft":{}}},)"
       R"("kind":"blocked","text":"Which one?","proposal":null})"},
      {"answer without a workflow", TurnResult{std::nullopt, TurnKind::Answer, "Summary", std::nullopt},
       R"({"workflow":null,"kind":"answer","text":"Summary","proposal":null})"},
      {"project proposal",
       TurnResult{std::nullopt, TurnKind::Proposal, "A small site",
                  Proposal{"0b7f5c1e-8c7a-4b1e-9f3d-2a6c4e8b1d0f", "task-1", UINT64_MAX, "A small site",
                           actions::Project{"site", {{"index.html", "<h1>Hi</h1>"}}}}},
       R"({"workflow":null,"kind":"proposal","text":"A small site","proposal":{"id":"0b7f5c1e-8c7a-4b1e-9f3d-2a6c4e8b1d0f",)"
       R"("taskId":"task-1","revision":18446744073709551615,"summary":"A small site",)"
       R"("action":{"kind":"project","name":"site","files":[{"path":"index.html","content":"<h1>Hi</h1>"}]}}})"},
      {"desktop step waiting for approval",
       TurnResult{std::nullopt, TurnKind::Proposal, "Click Send",
                  Proposal{"id-2", "task-2", 7, "Click Send", actions::Click{-5, 1079}}},
       R"({"workflow":null,"kind":"proposal","text":"Click Send","proposal":{"id":"id-2","taskId":"task-2",)"
       R"("revision":7,"summary":"Click Send","action":{"kind":"click","x":-5,"y":1079}}})"},
      {"desktop done", TurnResult{std::nullopt, TurnKind::Done, "Saved.", std::nullopt},
       R"({"workflow":null,"kind":"done","text":"Saved.","proposal":null})"},
  };
  for (const GoldenCase& c : cases) {
    auto written = write_turn_result_json(c.result);
    ASSERT_TRUE(written.has_value()) << c.name;
    EXPECT_EQ(*written, c.json) << c.name;
  }
}

TEST(WriteTurnResultJson, EscapesTextsSoTheyReadBackUnchanged) {
  // Mixes characters JSON must escape (quotes, backslash, line break, tab) with two-byte and
  // four-byte UTF-8 sequences and a slash, which the writer leaves as they are. The space after
  // \x80 is needed: a hex escape takes in as many hex digits as follow, so an "a" right behind it
  // would become part of the number.
  const std::string text = "say \"hi\" \\ now\nnext\tline \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80 a/b";
  auto written = write_turn_result_json(TurnResult{std::nullopt, TurnKind::Answer, text, std::nullopt});
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written,
            "{\"workflow\":null,\"kind\":\"answer\",\"text\":\"say \\\"hi\\\" \\\\ now\\nnext\\tline "
            "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xF0\x9F\x98\x80 a/b\",\"proposal\":null}");
  auto read = parse_json_strict(*written);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->at("text"), text);
}

TEST(WriteTurnResultJson, RefusesTextThatIsNotUtf8) {
  // \xC3 opens a two-byte sequence that never gets its second byte, and \xFF cannot occur in UTF-8
  // at all.
  EXPECT_FALSE(write_turn_result_json(TurnResult{std::nullopt, TurnKind::Answer, "\xC3", std::nullopt}).has_value());
  const Proposal proposal{"id", "task", 1, "s", actions::Type{"\xFF"}};
  // The turn's own text is valid here, so the refusal has to come from the bytes inside the
  // action.
  EXPECT_FALSE(write_turn_result_json(TurnResult{std::nullopt, TurnKind::Proposal, "s", proposal}).has_value());
}

}  // namespace
}  // namespace dorv
