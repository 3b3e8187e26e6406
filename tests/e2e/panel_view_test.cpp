// What a person sees of the panel in the real window: the free-key page reaching the default
// browser, each tab opening at its top, the newest answer of a long conversation in view, a spoofed
// name shown for what it is, and the composer showing that it has the focus.
#include <gtest/gtest.h>

#include "app/free_key_address.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/recording_browser.h"
#include "support/temp_folder.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kHome = "\xee\x80\x91";  // WebDriver's Home key, U+E011

// The content column's scroll state: {top, room} where room is how far it can scroll at all.
constexpr const char* kColumnScroll =
    "const c = document.querySelector('main.content');"
    "return {label: c.getAttribute('aria-label'), top: c.scrollTop, room: c.scrollHeight - c.clientHeight};";
// The AI keys screen opens with the key field and its button in view, scrolled no further than
// that needs: at its top, or with the paste form's end at the column's end (its scroll margin).
constexpr const char* kKeyFormInView =
    "const c = document.querySelector('main.content');"
    "const form = c.querySelector('form.connect-form');"
    "if (!form) return false;"
    "const area = c.getBoundingClientRect();"
    "const seen = (e) => e.getBoundingClientRect().top >= area.top && e.getBoundingClientRect().bottom <= area.bottom;"
    "const least = c.scrollTop === 0 || area.bottom - form.getBoundingClientRect().bottom <= 24;"
    "return seen(form.querySelector('#api-key')) && seen(form.querySelector('button[type=submit]')) && least;";

// ---------------------------------------------------------------------------------------------
// A first run: no key yet.

class FirstRun : public RealProgramSuite<FirstRun> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "first-run"; }
  static Status open(RealProgram& program) {
    recording_ = new OwnRecordingBrowser("dorv-e2e-browser");
    return program.start();
  }
  static void TearDownTestSuite() {
    RealProgramSuite::TearDownTestSuite();
    delete recording_;
    recording_ = nullptr;
  }

 protected:
  static inline OwnRecordingBrowser* recording_ = nullptr;
};

TEST_F(FirstRun, GetAFreeKeyOpensTheAllowedPageInTheDefaultBrowser) {
  if (!recording_->browser.ready())
    GTEST_SKIP() << "needs the test session's own XDG folders (desktop-session.sh --fresh-xdg)";
  auto opened = open_conversation(page());
  ASSERT_TRUE(opened) << opened.error();
  auto button = button_named(page(), "Get a free key");
  ASSERT_TRUE(button) << button.error();
  ASSERT_TRUE(page().click(*button));
  EXPECT_EQ(recording_->browser.wait_for_address(), std::string(kFreeKeyAddress));
  auto notice = page().execute("const n = document.querySelector('.notice'); return n ? n.textContent : '';");
  EXPECT_EQ(notice.value_or("?"), "") << "the page told of a failure";
}

// Sending without a key moves to Connections; it must show from its top, not from where the
// conversation was scrolled to, except that the AI keys screen opens with its paste form in view.
TEST_F(FirstRun, ATabOpensAtItsTop) {
  auto opened = open_conversation(page());
  ASSERT_TRUE(opened) << opened.error();
  auto scrolled = page().execute(
      "const c = document.querySelector('main.content'); c.scrollTop = c.scrollHeight; return c.scrollTop;");
  ASSERT_TRUE(scrolled) << scrolled.error();
  ASSERT_GT(scrolled->get<double>(), 0) << "the conversation column does not scroll in this window";
  auto typed = type_request(page(), "Write a short post about my shop");
  ASSERT_TRUE(typed) << typed.error();
  auto moved = page().wait_for("return document.querySelector(\"main.content[aria-label='Connections']\") !== null;");
  ASSERT_TRUE(moved) << "sending without a key did not open Connections: " << moved.error();
  auto in_view = page().wait_for(kKeyFormInView);
  EXPECT_TRUE(in_view) << "the paste form is not in view: " << page().execute(kColumnScroll).value_or(nullptr).dump();

  // The same for a tab chosen in the side bar, from a column scrolled to its end.
  for (const std::string tab : {"Preferences", "Connections", "Conversation"}) {
    ASSERT_TRUE(page().execute("const c = document.querySelector('main.content'); c.scrollTop = c.scrollHeight;"));
    auto button = page().find("nav[aria-label='Sections'] button[aria-label='" + tab + "']");
    ASSERT_TRUE(button) << button.error();
    ASSERT_TRUE(page().click(*button));
    auto shown = page().wait_for("return document.querySelector(\"main.content[aria-label='" + tab + "']\") !== null;");
    ASSERT_TRUE(shown) << tab << ": " << shown.error();
    if (tab == "Connections") {
      auto in_view = page().wait_for(kKeyFormInView);
      EXPECT_TRUE(in_view) << "the paste form is not in view: "
                           << page().execute(kColumnScroll).value_or(nullptr).dump();
      continue;
    }
    auto now = page().execute(kColumnScroll);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ((*now)["top"].get<double>(), 0) << tab << " " << now->dump();
  }
}

// ---------------------------------------------------------------------------------------------
// A key connected and a long conversation kept from an earlier run.

// Sixty messages, user and assistant in turn, each of two lines, as the page stores them.
std::string sixty_messages_stored() {
  Json messages = Json::array();
  for (int i = 0; i < 60; ++i) {
    const bool user = i % 2 == 0;
    messages.push_back({{"id", "earlier-" + std::to_string(i)},
                        {"role", user ? "user" : "assistant"},
                        {"text", "Earlier message " + std::to_string(i) + "\nwith a second line."}});
  }
  return "localStorage.setItem('dorv.messages', " + Json(messages.dump()).dump() + ");";
}

class LongConversation : public RealProgramSuite<LongConversation> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "long-conversation"; }
  static Status open(RealProgram& program) {
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", kModel}}}}}));
    return start_with_key(program, "gsk_long_conversation_0123456789", sixty_messages_stored());
  }
};

TEST_F(LongConversation, TheNewAnswerIsInViewAndTheKeyboardReachesTheFirstMessage) {
  auto opened = open_conversation(page());
  ASSERT_TRUE(opened) << opened.error();
  auto kept = page().wait_for("return document.querySelectorAll('.chat-log .message').length >= 60;");
  ASSERT_TRUE(kept) << "the earlier conversation did not come back: " << kept.error();

  program_->fakes().set_answer(
      Provider::Groq, FakeRoute::Call,
      FakeAnswer::json(200, fake_call_answer(Provider::Groq, R"({"answer":"The newest answer."})")));
  auto typed = type_request(page(), "One more question");
  ASSERT_TRUE(typed) << typed.error();
  ASSERT_TRUE(wait_for_message(page(), "The newest answer."));

  // In view: inside the log's own box and inside the column the log scrolls in.
  auto seen = page().wait_for(R"JS(
    const log = document.querySelector('.chat-log');
    const last = log.querySelector('.message:last-child');
    if (!last || !last.textContent.includes('The newest answer.')) return null;
    const inside = (inner, outer) => inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
    const box = last.getBoundingClientRect();
    const column = document.querySelector('main.content').getBoundingClientRect();
    return inside(box, log.getBoundingClientRect()) && inside(box, column) && log.scrollTop > 0
      ? {scrolled: log.scrollTop} : null;
  )JS",
                              5s);
  ASSERT_TRUE(seen) << "the newest answer is out of view: " << seen.error();

  // The log is a stop of the keyboard's own, and a polite live region.
  auto log = page().find(".chat-log");
  ASSERT_TRUE(log) << log.error();
  auto traits = page().execute(
      "const log = document.querySelector('.chat-log');"
      "return [log.tabIndex, log.getAttribute('role'), log.getAttribute('aria-live'), "
      "log.getAttribute('aria-label')];");
  EXPECT_EQ(traits.value_or(Json()), Json::array({0, "log", "polite", "Conversation"}));
  ASSERT_TRUE(page().execute("document.querySelector('.chat-log').focus();"));
  ASSERT_TRUE(page().press_keys(kHome));
  auto top = page().wait_for("return document.querySelector('.chat-log').scrollTop === 0;");
  EXPECT_TRUE(top) << "Home in the focused log did not reach the first message";
  ASSERT_DONE(program_->save_screen(program_->output() / "long-conversation.png"));
}

// A name that reads backwards in the card would make the person approve something else.
TEST_F(LongConversation, TheApprovalCardShowsAnOverrideAsAMark) {
  auto opened = open_conversation(page());
  ASSERT_TRUE(opened) << opened.error();
  const Json files = Json::array({{{"path", "index.html"}, {"content", "<h1>Notes</h1>"}}});
  const Json proposal = {{"summary", "Save the notes as \u202Etxt.exe"},
                         {"action", {{"kind", "project"}, {"name", "notes"}, {"files", files}}}};
  program_->fakes().set_answer(Provider::Groq, FakeRoute::Call,
                               FakeAnswer::json(200, fake_call_answer(Provider::Groq, proposal.dump())));
  auto typed = type_request(page(), "Build a one-page website for my notes");
  ASSERT_TRUE(typed) << typed.error();
  auto card = page().wait_for_element("section[aria-label='Approval']");
  ASSERT_TRUE(card) << card.error();

  auto shown = page().execute(
      "const card = document.querySelector(\"section[aria-label='Approval']\");"
      "const summary = card.querySelector('strong > bdi');"
      "return {summary: summary && summary.textContent,"
      "        controls: /[\\u202A-\\u202E\\u2066-\\u2069\\u200E\\u200F\\u061C]/.test(card.textContent)};");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["summary"], "Save the notes as ⟨U+202E⟩txt.exe") << shown->dump();
  EXPECT_EQ((*shown)["controls"], false) << "a direction control takes effect in the card";
  ASSERT_DONE(program_->save_screen(program_->output() / "approval-override.png"));

  auto decline = button_named(page(), "No, thanks");
  ASSERT_TRUE(decline) << decline.error();
  ASSERT_TRUE(page().click(*decline));
  ASSERT_TRUE(page().wait_for("return !document.querySelector(\"section[aria-label='Approval']\");"));
}

// The computed colour of the text area's top border and of the theme's accent, in one form.
constexpr const char* kBorderAndAccent = R"JS(
  const field = document.querySelector(arguments[0]);
  const probe = document.createElement('span');
  probe.style.color = 'var(--accent)';
  field.parentElement.appendChild(probe);
  const accent = getComputedStyle(probe).color;
  probe.remove();
  return {border: getComputedStyle(field).borderTopColor, accent, focused: document.activeElement === field};
)JS";

TEST_F(LongConversation, TheComposerShowsTheFocusInThePanelAndInTheDock) {
  auto opened = open_conversation(page());
  ASSERT_TRUE(opened) << opened.error();
  const auto check = [](const std::string& css) {
    auto field = page().wait_for_element(css);
    ASSERT_TRUE(field) << field.error();
    ASSERT_TRUE(page().execute("document.activeElement && document.activeElement.blur();"));
    auto resting = page().execute(kBorderAndAccent, Json::array({css}));
    ASSERT_TRUE(resting) << resting.error();
    EXPECT_NE((*resting)["border"], (*resting)["accent"]) << css << " at rest: " << resting->dump();
    // The dock's field comes in as the window shrinks and the quick chat unfolds: a click waits
    // until the field has kept its place (and the window its size) over a few readings.
    auto settled =
        page().wait_for("const box = document.querySelector(" + Json(css).dump() +
                            ").getBoundingClientRect();"
                            "const place = [box.x, box.y, box.width, box.height, innerWidth, innerHeight].join(' ');"
                            "window.__samePlace = window.__fieldPlace === place ? (window.__samePlace || 0) + 1 : 0;"
                            "window.__fieldPlace = place; return window.__samePlace >= 3;",
                        5s);
    ASSERT_TRUE(settled) << css << " kept moving: " << settled.error();
    ASSERT_TRUE(page().click(*field));
    auto focused =
        page().wait_for("return document.activeElement === document.querySelector(" + Json(css).dump() + ");");
    ASSERT_TRUE(focused) << css << " did not take the focus";
    auto now = page().execute(kBorderAndAccent, Json::array({css}));
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ((*now)["border"], (*now)["accent"]) << css << " focused: " << now->dump();
  };
  check(".composer textarea");

  auto collapse = page().wait_for_element("button[aria-label='Collapse Dorv']");
  ASSERT_TRUE(collapse) << collapse.error();
  ASSERT_TRUE(page().click(*collapse));
  auto quick = page().wait_for_element("button[aria-label='Toggle quick chat']");
  ASSERT_TRUE(quick) << quick.error();
  ASSERT_TRUE(page().click(*quick));
  check(".dock-input textarea");

  auto full = page().wait_for_element("button[aria-label='Open full menu']");
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(page().click(*full));
}

}  // namespace
}  // namespace dorv::test
