/*
 * Feeds raw model replies to parse_desktop_action and compares what comes out as text, so the
 * order of members and the form of numbers count as much as the values. lenient_outcome turns both
 * a cleaned step and a refusal into one string, which lets a single table mix the two. The first
 * table varies the outer members of a step. The second varies only the action, with act wrapping
 * the sent and the expected form in the same outer step.
 */
#include "agent/lenient_step.h"

#include <gtest/gtest.h>

#include <string>

#include "common/compact_json_writer.h"

namespace dorv {
namespace {

// A refusal returns the bare error text and a success returns the step's JSON. The two can't be
// confused, because a step starts with a brace.
std::string lenient_outcome(std::string_view reply) {
  auto step = parse_desktop_action(reply);
  if (!step) return step.error();
  std::string out;
  CompactJsonWriter writer(out);
  // Written without spaces between members, so the expected strings must have none either.
  writer.value(*step);
  return out;
}

// A step whose action is `action`, and the cleaned step expected from it.
std::string act(std::string_view action) {
  // The action is pasted in as it is, without quoting or escaping, so it must already be valid
  // JSON text.
  return R"({"status":"act","summary":"s","action":)" + std::string(action) + "}";
}

struct LenientCase {
  const char* name;
  std::string reply;
  // Either the cleaned step as JSON or the message of the refusal.
  std::string expected;
};

// A missing summary is added after the other members, while a blank one or a number is replaced
// where it stands. Unknown members such as "thoughts" and "extra" go, but known ones stay even
// when null. The status is not normalized: "Act" comes out as "Act".
TEST(ParseDesktopAction, KeepsOnlyTheStepMembersAndSuppliesASummary) {
  // Shows that blanks are trimmed before the cut: the summary gets 500 letters, where cutting
  // first would leave 490 after the 10 spaces. The evidence itself keeps its 610 characters.
  const std::string long_evidence = std::string(10, ' ') + std::string(600, 'e');
  // Prose is not refused: it becomes a step with a summary and no status. An array or an empty
  // reply is refused with a message.
  const LenientCase cases[] = {
      {"summary from the evidence", R"({"status":"done","evidence":"  The form was sent.  "})",
       R"({"status":"done","evidence":"  The form was sent.  ","summary":"The form was sent."})"},
      {"summary of blanks", R"({"summary":"   ","status":"blocked","evidence":"Login page"})",
       R"({"summary":"Login page","status":"blocked","evidence":"Login page"})"},
      {"summary not a string", R"({"summary":5,"status":"blocked"})", R"({"summary":"Next step","status":"blocked"})"},
      {"neither summary nor evidence", R"({"status":"blocked","evidence":" "})",
       R"({"status":"blocked","evidence":" ","summary":"Next step"})"},
      {"summary kept as sent", R"({"status":"Act","summary":" Click it ","thoughts":"hmm","action":null})",
       R"({"status":"Act","summary":" Click it ","action":null})"},
      {"evidence cut to 500 characters", R"({"status":"done","evidence":")" + long_evidence + "\"}",
       R"({"status":"done","evidence":")" + long_evidence + R"(","summary":")" + std::string(500, 'e') + "\"}"},
      {"fenced step", "```json\n{\"status\":\"done\",\"summary\":\"ok\",\"image_prompt\":null,\"extra\":1}\n```",
       R"({"status":"done","summary":"ok","image_prompt":null})"},
      {"an action that is not an object", R"({"status":"act","summary":"s","action":"click"})",
       R"({"status":"act","summary":"s","action":"click"})"},
      {"an array reply", R"([{"status":"act"}])", "The model returned an unsupported response format. No action ran."},
      {"empty reply", "", "The model returned an empty or oversized response. No action ran."},
      {"prose reply", "I will click the button.", R"({"summary":"Next step"})"},
  };
  for (const LenientCase& c : cases) EXPECT_EQ(lenient_outcome(c.reply), c.expected) << c.name;
}

// A kind that is not recognized keeps its text but loses the other members, so "double_click"
// comes out without its x and y. A kind that is missing or is not a string becomes "". A value
// that cannot be converted stays as sent, such as a wait of "soon".
TEST(ParseDesktopAction, RepairsTheFormOfTheAction) {
  const std::pair<const char*, const char*> cases[] = {
      // canonical actions come out unchanged
      {R"({"kind":"click","x":3,"y":4})", R"({"kind":"click","x":3,"y":4})"},
      {R"({"kind":"openurl","url":"https://example.com/"})", R"({"kind":"openurl","url":"https://example.com/"})"},
      {R"({"kind":"savetext","name":"a.txt","content":" x "})",
       R"({"kind":"savetext","name":"a.txt","content":" x "})"},
      // the kind under another name
      {R"({"type":"Left-Click","coordinate":[120.4,80.6]})", R"({"kind":"click","x":120,"y":81})"},
      {R"({"action":"openapp","app":" Chrome "})", R"({"app":"chrome","kind":"openapp"})"},
      {R"({"kind":"type","type":"x","text":"hi"})", R"({"kind":"type","text":"hi"})"},
      {R"({"text":"hello"})", R"({"kind":""})"},
      // kind forms
      {R"({"kind":"Open App","app":"NOTEPAD"})", R"({"kind":"openapp","app":"notepad"})"},
      {R"({"kind":" mouse_click ","x":1,"y":2})", R"({"kind":"click","x":1,"y":2})"},
      {R"({"kind":"Type_Text","text":"a"})", R"({"kind":"type","text":"a"})"},
      {R"({"kind":"save_text","name":"a.txt"})", R"({"kind":"save_text"})"},
      {R"({"kind":"save","name":"a.txt"})", R"({"kind":"save"})"},
      {R"({"kind":"scroll_down","amount":3})", R"({"kind":"scroll_down"})"},
      {R"({"kind":"double_click","x":1,"y":2})", R"({"kind":"double_click"})"},
      {R"({"kind":"project","name":"site","files":[]})", R"({"kind":"project"})"},
      {R"({"kind":7,"x":1})", R"({"kind":""})"},
      // coordinates
      {R"({"kind":"click","x":5,"point":[9,9]})", R"({"kind":"click","x":5,"y":9})"},
      {R"({"kind":"click","coordinates":[1,2,3]})", R"({"kind":"click"})"},
      {R"({"kind":"click","coordinate":"1,2","point":[1,2]})", R"({"kind":"click"})"},
      {R"({"kind":"click","x":" 12.5 ","y":"-0.4"})", R"({"kind":"click","x":13,"y":0})"},
      {R"({"kind":"click","x":"1e999","y":true})", R"({"kind":"click","x":"1e999","y":true})"},
      {R"({"kind":"click","x":1e30,"y":-1e30})",
       R"({"kind":"click","x":9223372036854775807,"y":-9223372036854775808})"},
      {R"({"kind":"click","x":null,"y":"two"})", R"({"kind":"click","x":null,"y":"two"})"},
      // addresses
      {R"({"kind":"navigate","href":"example.com/a"})", R"({"kind":"openurl","url":"https://example.com/a"})"},
      {R"({"kind":"url","link":" https://a.example "})", R"({"kind":"openurl","url":"https://a.example"})"},
      {R"({"kind":"goto","url":"ftp://files.example"})", R"({"kind":"openurl","url":"ftp://files.example"})"},
      {R"({"kind":"browse","url":"a.example","href":"b.example"})", R"({"kind":"openurl","url":"https://a.example"})"},
      {R"({"kind":"open_website","href":5})", R"({"kind":"openurl","url":5})"},
      // keys and shortcuts
      {R"({"kind":"key","key":"ctrl+s"})", R"({"kind":"hotkey","key":"CTRL+S"})"},
      {R"({"kind":"press","key":"page_down"})", R"({"kind":"key","key":"PageDown"})"},
      {R"({"kind":"key","key":"F5"})", R"({"kind":"key","key":"F5"})"},
      {R"({"kind":"key","key":" page-down "})", R"({"kind":"key","key":" page-down "})"},
      {R"({"kind":"keypress","key":"Arrow Up"})", R"({"kind":"key","key":"ArrowUp"})"},
      {R"({"kind":"key_press","key":"RETURN"})", R"({"kind":"key","key":"Enter"})"},
      {R"({"kind":"key","key":"space bar"})", R"({"kind":"key","key":"Space"})"},
      {R"({"kind":"keypress","key":"shift+tab"})", R"({"kind":"hotkey","key":"SHIFT+TAB"})"},
      {R"({"kind":"hotkey","key":"Control + Shift + s"})", R"({"kind":"hotkey","key":"CTRL+SHIFT+S"})"},
      {R"({"kind":"shortcut","key":"alt + left arrow"})", R"({"kind":"hotkey","key":"ALT+LEFT"})"},
      {R"({"kind":"keys","key":"ctrl+return"})", R"({"kind":"hotkey","key":"CTRL+ENTER"})"},
      {R"({"kind":"key_combo","key":"ctrl+c"})", R"({"kind":"hotkey","key":"CTRL+C"})"},
      // waits and scrolls
      {R"({"kind":"wait","milliseconds":"-250"})", R"({"kind":"wait","milliseconds":0})"},
      {R"({"kind":"wait","milliseconds":"1.5e3"})", R"({"kind":"wait","milliseconds":1500})"},
      {R"({"kind":"wait","milliseconds":"soon"})", R"({"kind":"wait","milliseconds":"soon"})"},
      {R"({"kind":"wait","milliseconds":18446744073709551615})",
       R"({"kind":"wait","milliseconds":9223372036854775807})"},
      {R"({"kind":"scroll","amount":-2.5})", R"({"kind":"scroll","amount":-3})"},
      {R"({"kind":"scroll","amount":2.5})", R"({"kind":"scroll","amount":3})"},
      {R"({"kind":"scroll","amount":"+.5"})", R"({"kind":"scroll","amount":1})"},
      {R"({"kind":"scroll","amount":"5."})", R"({"kind":"scroll","amount":5})"},
      {R"({"kind":"scroll","amount":"."})", R"({"kind":"scroll","amount":"."})"},
      {R"({"kind":"scroll","amount":"0x10"})", R"({"kind":"scroll","amount":"0x10"})"},
      {R"({"kind":"scroll","amount":"inf"})", R"({"kind":"scroll","amount":"inf"})"},
      {R"({"kind":"scroll","amount":"1e-999"})", R"({"kind":"scroll","amount":0})"},
  };
  // The action is compared in its written order too: a kind taken from another name can follow
  // members that were already there, as in {"app":"chrome","kind":"openapp"}.
  for (const auto& [action, cleaned] : cases) EXPECT_EQ(lenient_outcome(act(action)), act(cleaned)) << action;
}

}  // namespace
}  // namespace dorv
