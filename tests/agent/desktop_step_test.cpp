/*
 * Feeds raw model replies to the desktop step validator and compares either acceptance or the
 * exact refusal text. The first test runs a table through the outcome helper, which reduces each
 * result to one string, so it covers which rule answers but not what was decoded. The second test
 * looks at the decoded decision field by field. The last one repeats a few replies against the
 * variant that takes no screen size and gives a single message for its refusals.
 */
#include "agent/desktop_step.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

using namespace actions;

// Expected when the reply cannot be decoded into a step, for example a missing or repeated status,
// a field of the wrong type or an action of an unknown kind. It is also the one refusal text
// expected from check_planned_step. These constants are compared by content, so a change of
// wording in the validator has to be made here too.
constexpr const char* kUnreadable = "The model did not return a valid desktop step. No action was performed.";
// Covers evidence as well as summary: either one at 2,001 bytes gives this text.
constexpr const char* kBadDescription = "Invalid step description";
constexpr const char* kUnknownState = "Unknown desktop step state";
constexpr const char* kMissingAction = "Missing desktop action";
// Differs from the unreadable case in that the action was decoded first: alt+f4 is a well-formed
// hotkey and still ends here, while a double_click kind never gets this far.
constexpr const char* kRefusedAction = "Unsupported or out-of-bounds desktop action";
// One text for several causes: blank evidence, a prompt that is absent, null, blank or over 8,000
// bytes, or an action sent along with the handoff.
constexpr const char* kBadHandoff = "An image handoff needs observed context, an image prompt and no pending input.";
constexpr const char* kBlockedAction = "Blocked steps cannot execute an action";
constexpr const char* kBadDone = "Completion needs visible evidence and no pending action";

// The filler is a plain ASCII letter that JSON does not escape, so the requested count is both the
// byte length in the reply and the length after decoding. The limit rows depend on that.
std::string text(std::size_t bytes) { return std::string(bytes, 's'); }

// Turns success into "ok" so that a row can state acceptance and refusal in the same column. The
// decoded decision is dropped here; GivesTheDecisionAsRead checks it instead.
std::string outcome(std::string_view reply, std::uint32_t width = 1920, std::uint32_t height = 1080) {
  auto decision = validate_desktop_step(reply, width, height);
  return decision ? "ok" : decision.error();
}

// The reply is an owning string because the limit rows are built by concatenation. The area
// defaults to 1920 by 1080, so only rows about click bounds need to name their own.
struct StepCase {
  const char* name;
  std::string reply;
  const char* expected;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
};

TEST(ValidateDesktopStep, ChecksTheStepInOrder) {
  // The two escaped bytes are the UTF-8 form of one accented letter, so 1,000 rounds give 2,000
  // bytes. The row using it must pass: a check that counted an escaped form, or more than two
  // bytes per letter, would refuse it.
  const std::string two_byte_summary = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\xC3\xA9";
    return s;
  }();
  // Several rows pin precedence as well as the rule itself. The 3,000-byte summary with status
  // "thinking" breaks two rules and must report the description, so lengths are checked before the
  // status value. Click bounds are exclusive: x 1000 passes in a width of 1001 and fails in a
  // width of 1000. With both sides at 4294967295, even a click at 1,1 is refused, so an extreme
  // area is not treated as a roomy one.
  const StepCase cases[] = {
      {"act with an allowed action",
       R"({"status":"act","summary":"Open Notepad","action":{"kind":"openapp","app":"notepad"}})", "ok"},
      {"confirm with an allowed action", R"({"status":"confirm","summary":"Send","action":["key","Enter"]})", "ok"},
      {"act with a repaired action", R"({"status":"act","summary":"Open","action":{"type":"open app","app":"Chrome"}})",
       "ok"},
      {"status with a capital", R"({"status":"Act","summary":"s","action":{"kind":"wait","milliseconds":500}})",
       kUnknownState},
      {"status with a blank", R"({"status":" act","summary":"s"})", kUnknownState},
      {"status missing", R"({"summary":"s"})", kUnreadable},
      {"status not a string", R"({"status":1,"summary":"s"})", kUnreadable},
      {"status repeated", R"({"status":"done","status":"done","summary":"s","evidence":"e"})", kUnreadable},
      {"summary of 2,000 bytes", R"({"status":"blocked","summary":")" + text(2000) + "\"}", "ok"},
      {"summary of 2,001 bytes", R"({"status":"blocked","summary":")" + text(2001) + "\"}", kBadDescription},
      {"summary of 1,000 two-byte characters", R"({"status":"blocked","summary":")" + two_byte_summary + "\"}", "ok"},
      {"evidence of 2,000 bytes", R"({"status":"done","summary":"s","evidence":")" + text(2000) + "\"}", "ok"},
      {"evidence of 2,001 bytes", R"({"status":"done","summary":"s","evidence":")" + text(2001) + "\"}",
       kBadDescription},
      {"evidence null", R"({"status":"done","summary":"s","evidence":null})", kUnreadable},
      {"evidence not a string", R"({"status":"done","summary":"s","evidence":[]})", kUnreadable},
      {"image prompt not a string", R"({"status":"handoff","summary":"s","evidence":"e","image_prompt":3})",
       kUnreadable},
      {"action unreadable", R"({"status":"act","summary":"s","action":{"kind":"click","x":"left"}})", kUnreadable},
      {"action of an unknown kind", R"({"status":"act","summary":"s","action":{"kind":"double_click"}})", kUnreadable},
      {"action with a repeated kind",
       R"({"status":"act","summary":"s","action":{"kind":"wait","kind":"wait","milliseconds":500}})", kUnreadable},
      {"an oversized summary before an unknown status", R"({"status":"thinking","summary":")" + text(3000) + "\"}",
       kBadDescription},
      {"act without an action", R"({"status":"act","summary":"s"})", kMissingAction},
      {"act with a null action", R"({"status":"act","summary":"s","action":null})", kMissingAction},
      {"act outside the allow-list", R"({"status":"act","summary":"s","action":{"kind":"hotkey","key":"alt+f4"}})",
       kRefusedAction},
      {"confirm with a project",
       R"({"status":"confirm","summary":"s","action":["project","site",[["index.html","x"]]]})", kRefusedAction},
      {"click at 1,000 inside 1,001", R"({"status":"act","summary":"s","action":{"kind":"click","x":1000,"y":1000}})",
       "ok", 1001, 1001},
      {"click at 1,000 outside 1,000", R"({"status":"act","summary":"s","action":{"kind":"click","x":1000,"y":5}})",
       kRefusedAction, 1000, 1000},
      {"click with bounds beyond 32 bits", R"({"status":"act","summary":"s","action":{"kind":"click","x":1,"y":1}})",
       kRefusedAction, 4294967295u, 4294967295u},
      {"handoff of 8,000 bytes",
       R"({"status":"handoff","summary":"s","evidence":"e","image_prompt":")" + text(8000) + "\"}", "ok"},
      {"handoff of 8,001 bytes",
       R"({"status":"handoff","summary":"s","evidence":"e","image_prompt":")" + text(8001) + "\"}", kBadHandoff},
      {"handoff without a prompt", R"({"status":"handoff","summary":"s","evidence":"e"})", kBadHandoff},
      {"handoff with a null prompt", R"({"status":"handoff","summary":"s","evidence":"e","image_prompt":null})",
       kBadHandoff},
      {"handoff with a blank prompt", R"({"status":"handoff","summary":"s","evidence":"e","image_prompt":"  "})",
       kBadHandoff},
      {"handoff with a blank evidence", R"({"status":"handoff","summary":"s","evidence":" ","image_prompt":"a cat"})",
       kBadHandoff},
      {"handoff with an action",
       R"({"status":"handoff","summary":"s","evidence":"e","image_prompt":"a cat","action":["wait",500]})",
       kBadHandoff},
      {"blocked without evidence", R"({"status":"blocked","summary":"Needs a password"})", "ok"},
      {"blocked with an action", R"({"status":"blocked","summary":"s","action":["wait",500]})", kBlockedAction},
      {"done with evidence and a null action", R"({"status":"done","summary":"s","evidence":"Sent","action":null})",
       "ok"},
      {"done with blank evidence", R"({"status":"done","summary":"s","evidence":"   "})", kBadDone},
      {"done without evidence", R"({"status":"done","summary":"s"})", kBadDone},
      {"done with an action", R"({"status":"done","summary":"s","evidence":"e","action":["wait",500]})", kBadDone},
      {"done with a key outside the five", R"({"status":"done","summary":"s","evidence":"e","confidence":0.9})", "ok"},
      {"an array", R"([{"status":"done"}])", "The model returned an unsupported response format. No action ran."},
      {"wrapped too often", "take {this} please",
       "The model repeatedly wrapped its response. No action ran; choose another model."},
  };
  // Each row is an independent expectation, so one failure does not hide later ones, and the row
  // name is the only thing that identifies it in the output.
  for (const StepCase& c : cases) EXPECT_EQ(outcome(c.reply, c.width, c.height), c.expected) << c.name;
}

TEST(ValidateDesktopStep, GivesTheDecisionAsRead) {
  // Opening an app has no coordinates, so the 7680 by 4320 area plays no part in the result.
  auto decision = validate_desktop_step(
      R"({"status":"act","summary":"Open Notepad","action":{"kind":"openapp","app":"notepad"}})", 7680, 4320);
  ASSERT_TRUE(decision.has_value());
  // The reply leaves out evidence and the image prompt, and the two absences look different:
  // evidence becomes an empty string, the prompt stays an empty optional.
  EXPECT_EQ(*decision, (Decision{StepStatus::Act, "Open Notepad", "", Openapp{"notepad"}, std::nullopt}));

  // The reply sits in a Markdown code fence and has no summary. The fence is removed, and the
  // summary is filled from the evidence with its outer blanks trimmed, while the evidence field
  // keeps its own blanks. Trimming both would break the comparison below.
  auto handoff = validate_desktop_step(
      "```json\n{\"status\":\"handoff\",\"evidence\":\" The editor is open \",\"image_prompt\":\"a red fox\"}\n```", 1,
      1);
  ASSERT_TRUE(handoff.has_value());
  EXPECT_EQ(*handoff,
            (Decision{StepStatus::Handoff, "The editor is open", " The editor is open ", std::nullopt, "a red fox"}));

  // A 1 by 1 area leaves almost no room for a click, yet saving text is accepted, because the area
  // limits coordinates only.
  auto save = validate_desktop_step(
      R"({"status":"act","summary":"Save","action":{"kind":"savetext","name":"todo.txt","content":"milk"}})", 1, 1);
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(save->action, Action(Savetext{"todo.txt", "milk"}));
}

// Before the screen is known a step is bounded by the largest one served (8K), and every refusal
// reads as one unusable step, so that the router tries the next connection.
TEST(CheckPlannedStep, BoundsByTheLargestScreenWithOneMessage) {
  // No area columns here, since check_planned_step takes the reply alone. The accepted click at
  // 7679,4319 is the last pixel of a 7680 by 4320 screen; one step further in either direction is
  // refused.
  const struct {
    const char* name;
    std::string reply;
    const char* expected;
  } cases[] = {
      {"a click inside 8K", R"({"status":"act","summary":"s","action":{"kind":"click","x":7679,"y":4319}})", "ok"},
      {"a click right of 8K", R"({"status":"act","summary":"s","action":{"kind":"click","x":7680,"y":5}})",
       kUnreadable},
      {"a click below 8K", R"({"status":"act","summary":"s","action":{"kind":"click","x":5,"y":4320}})", kUnreadable},
      {"a summary of 2,001 bytes", R"({"status":"blocked","summary":")" + text(2001) + "\"}", kUnreadable},
      {"an unknown status", R"({"status":"thinking","summary":"s"})", kUnreadable},
      {"an array", R"([{"status":"done"}])", kUnreadable},
  };
  for (const auto& c : cases) {
    const Status checked = check_planned_step(c.reply);
    // The 2,001-byte summary and the unknown status have their own texts in validate_desktop_step,
    // so these rows show that the specific reason is replaced and not passed on.
    EXPECT_EQ(checked ? "ok" : checked.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace dorv
