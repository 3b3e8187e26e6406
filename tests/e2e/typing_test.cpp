// Typing at full speed and clicking at once in the real window: the keys and the click come from
// XTest, as a fast typist's keyboard and mouse give them, and what the click sends or adds is
// exactly the text typed before it (the composer, the Your day title and the image prompt).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/x11_keys.h"
// Xlib's macros last: they clash with names in the headers above.
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChatModel = "gemini-2.5-flash";
constexpr const char* kImageModel = "gemini-2.5-flash-image";

// Every key of `text` pressed and released with nothing in between (Shift where the keyboard has
// the character on its second level), then the pointer moved to `target` and its button clicked,
// all in one go: the server gets the whole burst before the page has handled its first key.
void type_then_click(TestDisplay& display, std::string_view text, std::pair<int, int> target,
                     unsigned long pace_ms = 0) {
  Display* x = display.get();
  ASSERT_TRUE(press_text_keys(x, text, pace_ms)) << "no key for a character of \"" << text << "\"";
  XTestFakeMotionEvent(x, -1, target.first, target.second, 0);
  XTestFakeButtonEvent(x, 1, True, 0);
  XTestFakeButtonEvent(x, 1, False, 0);
  XSync(x, False);
}

struct Burst {
  const char* what;
  std::string text;
};

// Forty characters each, with capitals, spaces and punctuation, as a person types them.
const Burst kComposer{"the composer", "Plan my morning in three steps, then tea"};
const Burst kTitle{"the Your day title", "Plan my morning in three steps and a nap"};
const Burst kPrompt{"the image prompt", "A cozy coffee shop logo, warm and simple"};
const Burst kMemory{"What Dorv remembers", "Answer in short sentences please, thanks"};
const Burst kSlowMemory{"What Dorv remembers, slowly", "Reply in brief plain words, no lists ok!"};

class FullSpeedTyping : public RealProgramSuite<FullSpeedTyping> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "full-speed-typing"; }
  static Status open(RealProgram& program) {
    program.fakes().set_answer(
        Provider::Gemini, FakeRoute::Models,
        FakeAnswer::json(200, {{"models", Json::array({{{"name", std::string("models/") + kChatModel},
                                                        {"supportedGenerationMethods", {"generateContent"}}},
                                                       {{"name", std::string("models/") + kImageModel},
                                                        {"supportedGenerationMethods", {"generateContent"}}}})}}));
    if (auto started = start_with_key(program, "AIzaSy-e2e-full-speed-typing"); !started) return started;
    auto full_panel = program.page().wait_for("return innerWidth > 760 && innerHeight > 600;");
    if (!full_panel) return failure(full_panel.error());
    // Pictures may cost money: the test's key is allowed to pay for one.
    auto policy = invoke("set_routing_policy", {{"policy", {{"mode", "balanced"}}}});
    if (!policy) return failure(policy.error());
    if (!policy->contains("ok")) return failure("set_routing_policy: " + policy->dump());
    auto connections = invoke("list_connections", Json::object());
    if (!connections) return failure(connections.error());
    if (!connections->contains("ok") || (*connections)["ok"].empty())
      return failure("no connection: " + connections->dump());
    connection_ = (*connections)["ok"][0]["id"];
    return {};
  }

 protected:
  // A real click on the field, so that the window and the field have the keyboard, then the burst.
  static void type_into(const std::string& field_css, const Burst& burst, const std::string& button_script,
                        unsigned long pace_ms = 0) {
    TestDisplay display;
    ASSERT_TRUE(display);
    auto field = program_->settled_middle("return document.querySelector(" + Json(field_css).dump() + ");");
    ASSERT_TRUE(field) << field.error();
    display.move_pointer(field->first, field->second);
    display.click();
    ASSERT_DONE(page().wait_for("return document.hasFocus() && document.activeElement === document.querySelector(" +
                                    Json(field_css).dump() + ");",
                                10s));
    auto button = program_->settled_middle(button_script);
    ASSERT_TRUE(button) << button.error();
    ASSERT_EQ(burst.text.size(), 40u);
    type_then_click(display, burst.text, *button, pace_ms);
  }

  static Status press(const std::string& label) { return press_button(page(), label); }
  static Status press_named(const std::string& css, const std::string& name) {
    auto found = page().wait_for("return [...document.querySelectorAll(" + Json(css).dump() +
                                 ")].find((e) => e.getAttribute('aria-label') === " + Json(name).dump() + ") || null;");
    if (!found) return failure(found.error());
    auto element = as_element(*found);
    if (!element) return failure("nothing named " + name);
    return page().click(*element);
  }

  // The body of the next model call after the `before` requests already made (a call may follow
  // other requests, such as a fresh model list).
  static Result<Json> next_call(std::size_t before, bool picture = false) {
    auto call = program_->fakes().wait_for_request(
        before,
        [picture](const FakeProviderRequest& request) {
          if (request.provider != Provider::Gemini || !request.json || !request.json->contains("contents"))
            return false;
          // A picture is asked for with the image modalities; the conversation's calls are not.
          const Json& body = *request.json;
          const bool asks_picture =
              body.contains("generationConfig") && body["generationConfig"].contains("responseModalities");
          return asks_picture == picture;
        },
        20s);
    if (!call) return failure("no model call came");
    return *call->json;
  }

  static inline std::string connection_;
};

TEST_F(FullSpeedTyping, TheComposerSendsEveryCharacterTypedBeforeTheClick) {
  ASSERT_DONE(open_conversation(page()));
  const std::size_t before = program_->fakes().request_count();
  ASSERT_NO_FATAL_FAILURE(
      type_into(".composer textarea", kComposer, "return document.querySelector('.composer button.send');"));
  auto sent = page().wait_for(
      "const mine = [...document.querySelectorAll('.chat-log .message.user')];"
      "return mine.length > 0 && mine[mine.length - 1].lastElementChild.textContent;");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, kComposer.text) << kComposer.what;
  auto call = next_call(before);
  ASSERT_TRUE(call) << call.error();
  EXPECT_NE(call->dump().find(kComposer.text), std::string::npos)
      << "the model was not asked with the whole text: " << call->dump();
  // The request ends before the next test, so that nothing of it moves the panel under its clicks.
  ASSERT_DONE(
      page().wait_for("return !document.querySelector('.task-feedback') && "
                      "[...document.querySelectorAll('.chat-log .message')].at(-1)?.dataset.role === 'assistant';"));
}

TEST_F(FullSpeedTyping, TheYourDayTitleAddsEveryCharacterTypedBeforeTheClick) {
  ASSERT_DONE(press_named("nav button", "Your day"));
  // A day on the calendar gives the time, so that only the title is left to type.
  auto day = page().wait_for(
      "return [...document.querySelectorAll('.calendar-grid button')].find((b) => b.textContent.trim() === '15') || "
      "null;");
  ASSERT_TRUE(day) << day.error();
  ASSERT_DONE(page().click(*as_element(*day)));
  ASSERT_DONE(page().wait_for("return document.querySelector('input[aria-label=\"Task time\"]').value !== '';"));
  ASSERT_NO_FATAL_FAILURE(type_into("input[aria-label='Task title']", kTitle,
                                    "return document.querySelector('button[aria-label=\"Add task\"]');"));
  // The conversation's own requests are listed too, as "From conversation"; the one added has a time.
  auto added = page().wait_for(
      "const row = [...document.querySelectorAll('.task-list .task')].find((r) => "
      "!r.querySelector('small').textContent.startsWith('From conversation'));"
      "return row ? row.querySelector('strong').textContent : null;",
      20s);
  ASSERT_TRUE(added)
      << added.error() << "; the title field holds "
      << page().execute("return document.querySelector('input[aria-label=\"Task title\"]').value;").value_or(Json());
  EXPECT_EQ(*added, kTitle.text) << kTitle.what;
  // The conversation's own requests are stored too; the tasks with a time are the ones added here.
  // The list is stored just after it is drawn.
  auto stored = page().wait_for(
      "const titles = JSON.parse(localStorage.getItem('dorv.tasks') ?? '[]').filter((task) => task.due).map((task) => "
      "task.title);"
      "return titles.length > 0 && titles;");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, Json::array({kTitle.text}));
}

TEST_F(FullSpeedTyping, TheImagePromptSendsEveryCharacterTypedBeforeTheClick) {
  ASSERT_DONE(press_named("nav button", "Your day"));
  ASSERT_DONE(press("Results"));
  ASSERT_DONE(press("Advanced creation tools"));
  ASSERT_DONE(page().wait_for("return !!document.querySelector('select[aria-label=\"Image connection\"]');"));
  ASSERT_DONE(
      page().execute("const select = document.querySelector('select[aria-label=\"Image connection\"]');"
                     "select.scrollIntoView({block: 'center'}); return true;"));
  auto option = page().wait_for_element("select[aria-label='Image connection'] option[value='" + connection_ + "']");
  ASSERT_TRUE(option) << option.error();
  ASSERT_DONE(page().click(*option));
  ASSERT_DONE(press("Find image models"));
  ASSERT_DONE(page().wait_for("return document.querySelector('select[aria-label=\"Image model\"]').value === " +
                              Json(kImageModel).dump() + ";"));
  const std::size_t before = program_->fakes().request_count();
  ASSERT_NO_FATAL_FAILURE(type_into("textarea[aria-label='Image prompt']", kPrompt,
                                    "return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() "
                                    "=== 'Generate and save image');"));
  // The generation lists the models again before it asks the image model for the picture.
  auto call = next_call(before, true);
  ASSERT_TRUE(call) << call.error() << "; the card says "
                    << page()
                           .execute(
                               "return [document.querySelector('.studio-notice')?.textContent ?? null,"
                               " document.querySelector('textarea[aria-label=\"Image prompt\"]').value];")
                           .value_or(Json());
  const Json prompt = (*call)["contents"][0]["parts"][0]["text"];
  EXPECT_EQ(prompt, kPrompt.text) << kPrompt.what << ": " << call->dump();
}

// A field with no wait of its own before its button: the window keeps the keys' order for it. At a
// fast typist's pace and at a slow one, the click on "Save memory" right after the last key.
TEST_F(FullSpeedTyping, WhatDorvRemembersKeepsEveryCharacterTypedBeforeSaveMemory) {
  for (const auto& [pace_ms, burst] : {std::pair{5ul, kMemory}, std::pair{80ul, kSlowMemory}}) {
    SCOPED_TRACE("a key every " + std::to_string(pace_ms) + " ms");
    auto before = page().execute("return (await window.__DORV_SHELL__.invoke('get_memory', {})).notes;");
    ASSERT_TRUE(before) << before.error();
    ASSERT_DONE(press_named("nav button", "Preferences"));
    ASSERT_DONE(
        page().wait_for("const note = document.querySelector('textarea[aria-label=\"Dorv memory\"]');"
                        "if (!note || note.disabled) return false;"
                        // The field starts empty, as a person clears it before typing.
                        "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(note, '');"
                        "note.dispatchEvent(new Event('input', {bubbles: true}));"
                        "note.scrollIntoView({block: 'center'}); return note.value === '';"));
    ASSERT_NO_FATAL_FAILURE(type_into("textarea[aria-label='Dorv memory']", burst,
                                      "return [...document.querySelectorAll('button')].find((b) => "
                                      "b.textContent.trim() === 'Save memory');",
                                      pace_ms));
    auto saved = page().wait_for(
        "const notes = (await window.__DORV_SHELL__.invoke('get_memory', {})).notes;"
        "return notes !== " +
            before->dump() + " && notes;",
        20s);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, burst.text) << burst.what;
  }
}

}  // namespace
}  // namespace dorv::test
