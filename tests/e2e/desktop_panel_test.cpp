// Desktop tasks from the panel in the real program: the person switches desktop control on, takes
// the desktop way the model offers, reads the agent's progress, and approves the step the model
// asked to confirm; the fake Gemini answers the request and each planning call in turn.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSwitch = "button[role='switch'][aria-label='Desktop control']";

class DesktopPanel : public RealProgramSuite<DesktopPanel> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "desktop-panel"; }
  // A Gemini key whose one model sees, connected through the page's own bridge; a restart has the
  // page read the connection list afresh.
  static Status open(RealProgram& program) {
    offer_gemini_models(program, {"gemini-2.0-flash"});
    return start_with_key(program, "AIzaSyDesktopPanel0123456789abcdefghij");
  }

 protected:
  static void click(const std::string& css) {
    const Status clicked = click_placed(page(), css);
    ASSERT_TRUE(clicked) << css << ": " << clicked.error();
  }

  // The text of the first element matching `css` once `predicate` (a script expression over `t`)
  // holds for it.
  static Result<Json> wait_for_text(const std::string& css, const std::string& predicate) {
    return page().wait_for("const e = document.querySelector(" + Json(css).dump() +
                           "); const t = e && e.textContent; return t && (" + predicate + ") ? t : null;");
  }

  static std::string shown(const std::string& css) {
    auto text = page().execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '(none)';",
                               Json::array({css}));
    return text ? text->dump() : text.error();
  }

  static void answer_planning_with(const Json& step, std::chrono::milliseconds delay = 0ms) {
    program_->fakes().queue_answer(Provider::Gemini, FakeRoute::Call,
                                   FakeAnswer::json(200, fake_call_answer(Provider::Gemini, step.dump())).after(delay));
  }
};

TEST_F(DesktopPanel, ATaskStartedFromThePanelShowsItsProgressAndWaitsForTheApprovedStep) {
  click("nav[aria-label='Sections'] button[aria-label='Conversation']");

  // Desktop control comes on with the screen as the agent would see it.
  auto off = wait_for_text(kSwitch, "t === 'Desktop control off'");
  ASSERT_TRUE(off) << off.error();
  click(kSwitch);
  auto on =
      page().wait_for(std::string("const s = document.querySelector(\"") + kSwitch +
                      "\"); return s && s.getAttribute('aria-checked') === 'true' && s.classList.contains('armed') "
                      "? s.textContent : null;");
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, "Desktop control on");
  auto preview = wait_for_text(".screen-preview summary", "true");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(*preview, "Screen preview · local only");

  // The request, then the model's steps: one to confirm, which waits; once approved, the end.
  const Json choice = {{"tool", "desktop"},
                       {"title", "Do it on my screen"},
                       {"benefit", "Hands-free"},
                       {"tradeoff", "Uses the screen"},
                       {"prompt", "Wait a moment on my screen, then finish"}};
  program_->fakes().queue_answer(
      Provider::Gemini, FakeRoute::Call,
      FakeAnswer::json(
          200, fake_call_answer(Provider::Gemini,
                                Json{{"answer", "I can do that on your screen."}, {"choices", {choice}}}.dump())));
  // The first plan takes a moment, so the progress line can be read while the agent thinks.
  answer_planning_with({{"status", "confirm"},
                        {"summary", "Wait a moment before finishing"},
                        {"action", {{"kind", "wait"}, {"milliseconds", 200}}}},
                       2500ms);
  answer_planning_with({{"status", "done"}, {"summary", "Waited as asked"}, {"evidence", "The screen is as it was"}});

  auto box = page().wait_for_element(".composer textarea");
  ASSERT_TRUE(box) << box.error();
  ASSERT_TRUE(page().type(*box, std::string("Wait a moment on my screen") + kEnterKey));
  click("[aria-label='Ways to help'] button.secondary");

  // The panel folds into the dock, which follows the task.
  auto working = wait_for_text(kSwitch, "t === 'Working on your desktop'");
  ASSERT_TRUE(working) << working.error();
  auto progress = wait_for_text(".top-dock .task-feedback", "/\\d+\\/24 · Planning the next step/.test(t)");
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_NE(progress->get<std::string>().find("0/24 · Planning the next step"), std::string::npos) << *progress;
  ASSERT_DONE(program_->save_screen(program_->output() / "desktop-progress.png"));

  auto card = wait_for_text(".top-dock section[aria-label='Approval']", "t.includes('Wait a moment before finishing')");
  ASSERT_TRUE(card) << card.error();
  auto waiting = wait_for_text(kSwitch, "t === 'Desktop · waiting for you'");
  EXPECT_TRUE(waiting) << waiting.error();
  click(".top-dock section[aria-label='Approval'] summary");
  auto details = wait_for_text(".top-dock section[aria-label='Approval'] pre", "true");
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ(*details, "Wait 200 ms");
  // The status light pulses while a task is current, so the picture never settles; any frame serves.
  ASSERT_DONE(program_->save_screen(program_->output() / "desktop-approval.png"));

  click(".top-dock section[aria-label='Approval'] button.primary");
  auto done = wait_for_text(".top-dock .dock-answer", "t.startsWith('Waited as asked')");
  ASSERT_TRUE(done) << done.error() << "\nshown: " << shown(".top-dock .dock-answer");
  auto finished = wait_for_text(kSwitch, "t === 'Desktop control on'");
  EXPECT_TRUE(finished) << finished.error();

  // Both planning calls carried a screenshot and went to the model that sees.
  const auto calls = program_->fakes().requests(Provider::Gemini, FakeRoute::Call);
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].model, "gemini-2.0-flash");
    EXPECT_NE(calls[i].body.find("image/png"), std::string::npos) << "planning call " << i << " had no screenshot";
  }

  click(kSwitch);
  auto back_off = wait_for_text(kSwitch, "t === 'Desktop control off'");
  EXPECT_TRUE(back_off) << back_off.error();
  EXPECT_EQ(program_->console_problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorv::test
