/*
 * Checks the JSON form of actions in both directions. The golden table pins the exact bytes
 * written for each variant, then reads them back, compares the values and writes them again, also
 * from a clone. The reading tests go through the helper read, which parses strictly and then
 * deserializes, and compare the outcome with an expected action or a refusal. Error texts are
 * compared word for word, so rewording one or renaming a kind has to be matched here.
 */
#include "agent/action.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/strict_json.h"

namespace dorv {
namespace {

using namespace actions;

// Puts the two stages together, so a refusal expected by a test has to come from
// deserialize_action. A text that fails to parse is reported as a test failure even where refusal
// is expected; the repeated-key rows therefore rely on parse_json_strict letting duplicates
// through.
JsonResult<Action> read(std::string_view text) {
  auto value = parse_json_strict(text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. The check below then keeps the missing value from being
  // dereferenced.
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return std::unexpected(value.error());
  return deserialize_action(*value);
}

// The text serves both as the expected output and as the input to read back, so its field order
// and escapes must be exactly what the writer produces.
struct GoldenCase {
  Action action;
  const char* json;
};

// One case per variant, in the variant order, with texts that need escaping.
const GoldenCase kGolden[] = {
    {Savetext{"notes.txt", "line 1\nline 2\t\"quoted\" \\ \x01"},
     R"({"kind":"savetext","name":"notes.txt","content":"line 1\nline 2\t\"quoted\" \\ \u0001"})"},
    {Openapp{"notepad"}, R"({"kind":"openapp","app":"notepad"})"},
    {Openurl{"https://example.com/a/b?q=1"}, R"({"kind":"openurl","url":"https://example.com/a/b?q=1"})"},
    {Hotkey{"CTRL+SHIFT+S"}, R"({"kind":"hotkey","key":"CTRL+SHIFT+S"})"},
    {Wait{UINT64_MAX}, R"({"kind":"wait","milliseconds":18446744073709551615})"},
    {Project{"site", {{"index.html", "<p>\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85</p>"}, {"css/a.css", ""}}},
     "{\"kind\":\"project\",\"name\":\"site\",\"files\":[{\"path\":\"index.html\",\"content\":\"<p>"
     "\xD8\xB3\xD9\x84\xD8\xA7"
     "\xD9\x85</p>\"},{\"path\":\"css/a.css\",\"content\":\"\"}]}"},
    {Click{INT32_MIN, INT32_MAX}, R"({"kind":"click","x":-2147483648,"y":2147483647})"},
    {Type{"Hello, \xF0\x9F\x98\x80 \x7F\x1F"}, "{\"kind\":\"type\",\"text\":\"Hello, \xF0\x9F\x98\x80 \x7F\\u001f\"}"},
    {Scroll{-3}, R"({"kind":"scroll","amount":-3})"},
    {Key{"Enter"}, R"({"kind":"key","key":"Enter"})"},
};

TEST(ActionJson, EveryVariantWritesItsExactBytesAndReadsBack) {
  for (std::size_t index = 0; index < std::size(kGolden); ++index) {
    const GoldenCase& c = kGolden[index];
    SCOPED_TRACE(c.json);
    // Ties a row's position to the variant's index. Inserting an alternative in the middle of
    // Action shifts the later ones and fails here until a row is added at the same place.
    EXPECT_EQ(c.action.index(), index);
    EXPECT_EQ(action_json(c.action), c.json);
    auto back = read(c.json);
    // Stops before the dereferences below, which need a value.
    ASSERT_TRUE(back.has_value()) << back.error().detail;
    EXPECT_EQ(*back, c.action);
    EXPECT_EQ(action_json(*back), c.json);
    // A clone must write the same bytes as its source, including the nested file list of Project.
    EXPECT_EQ(action_json(clone_action(c.action)), c.json);
  }
}

// The writer must leave existing text in place: starting from "x", the result keeps that x in
// front of the object.
TEST(ActionJson, AppendsToWhatTheBufferHolds) {
  std::string out = "x";
  write_action_json(Wait{500}, out);
  EXPECT_EQ(out, R"(x{"kind":"wait","milliseconds":500})");
}

struct ReadCase {
  const char* text;
  std::optional<Action> action;  // nothing: refused
};

// Fields may come in any order, and arrays give them by position with an exact count. Whole
// numbers must be written as such: 500.0 and 5e2 are refused although both equal 500. Coordinates
// stop at the 32-bit limits, so 2147483647 passes and 2147483648 does not. An unknown field such
// as "reason" is ignored on an action, even when repeated, but an unknown "size" inside a project
// file is refused, as are repeated known fields.
TEST(DeserializeAction, ReadsTheObjectAndArrayFormsStrictly) {
  const ReadCase cases[] = {
      {R"({"kind":"click","x":10,"y":20,"reason":"the button"})", Click{10, 20}},
      {R"({"y":20,"x":10,"kind":"click"})", Click{10, 20}},
      {R"({"kind":"click","x":-1,"y":0})", Click{-1, 0}},
      {R"({"kind":"Click","x":10,"y":20})", std::nullopt},
      {R"({"kind":"wait","milliseconds":500})", Wait{500}},
      {R"({"kind":"wait","milliseconds":500.0})", std::nullopt},
      {R"({"kind":"wait","milliseconds":5e2})", std::nullopt},
      {R"({"kind":"wait","milliseconds":-1})", std::nullopt},
      {R"({"kind":"wait","milliseconds":18446744073709551616})", std::nullopt},
      {R"({"kind":"wait","milliseconds":"500"})", std::nullopt},
      {R"({"kind":"click","x":2147483647,"y":-2147483648})", Click{INT32_MAX, INT32_MIN}},
      {R"({"kind":"click","x":2147483648,"y":0})", std::nullopt},
      {R"({"kind":"click","x":0,"y":-2147483649})", std::nullopt},
      {R"({"kind":"scroll","amount":1.5})", std::nullopt},
      {R"(["wait",500])", Wait{500}},
      {R"(["click",1])", std::nullopt},
      {R"(["click",1,2,3])", std::nullopt},
      {R"(["savetext","a.txt","text"])", Savetext{"a.txt", "text"}},
      {R"([])", std::nullopt},
      {R"([5,1])", std::nullopt},
      {R"({"kind":"wait","kind":"wait","milliseconds":500})", std::nullopt},
      {R"({"kind":"wait","milliseconds":500,"milliseconds":500})", std::nullopt},
      {R"({"milliseconds":500})", std::nullopt},
      {R"({"kind":"click","x":1})", std::nullopt},
      {R"({"kind":null,"x":1,"y":2})", std::nullopt},
      {R"({"kind":"type","text":null})", std::nullopt},
      {R"({"kind":"type","text":"a","reason":null,"reason":2})", Type{"a"}},
      {R"({"kind":"project","name":"site","files":[]})", Project{"site", {}}},
      {R"({"kind":"project","name":"site","files":[{"content":"c","path":"a.html"},["b.css","d"]]})",
       Project{"site", {{"a.html", "c"}, {"b.css", "d"}}}},
      {R"({"kind":"project","name":"site","files":[{"path":"a.html","content":"c","size":1}]})", std::nullopt},
      {R"({"kind":"project","name":"site","files":[{"path":"a.html","path":"b.html","content":"c"}]})", std::nullopt},
      {R"({"kind":"project","name":"site","files":[{"path":"a.html"}]})", std::nullopt},
      {R"({"kind":"project","name":"site","files":[["a.html"]]})", std::nullopt},
      {R"({"kind":"project","name":"site","files":[["a.html","c","d"]]})", std::nullopt},
      {R"({"kind":"project","name":"site","files":["a.html"]})", std::nullopt},
      {R"({"kind":"project","name":"site","files":{}})", std::nullopt},
      {R"({"kind":"project","name":"site"})", std::nullopt},
      {R"("click")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(7)", std::nullopt},
      {R"(true)", std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto action = read(c.text);
    // A refused row has no action to compare, so it ends here.
    if (!c.action) {
      EXPECT_FALSE(action.has_value());
      continue;
    }
    ASSERT_TRUE(action.has_value()) << action.error().detail;
    EXPECT_EQ(*action, *c.action);
  }
}

// The expected kinds are listed in the order of kGolden. Calling error() directly relies on each
// of these texts being refused, since a result that holds a value has no error to read.
TEST(DeserializeAction, NamesTheKindsWhenTheKindIsUnknown) {
  EXPECT_EQ(read(R"({"kind":"double_click"})").error().detail,
            "unknown variant `double_click`, expected one of `savetext`, `openapp`, `openurl`, `hotkey`, `wait`, "
            "`project`, `click`, `type`, `scroll`, `key`");
  // The text would be a complete wait action without the repetition, so the duplicate alone causes
  // the refusal.
  EXPECT_EQ(read(R"({"kind":"wait","kind":"wait","milliseconds":1})").error().detail, "duplicate field `kind`");
  // A missing kind is what gets reported, although "x" is a field that click knows.
  EXPECT_EQ(read(R"({"x":1})").error().detail, "missing field `kind`");
}

}  // namespace
}  // namespace dorv
