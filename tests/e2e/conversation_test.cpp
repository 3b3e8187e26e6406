// The conversation in the real program: a person types a request, watches which model answers,
// approves a small website and moves between conversations, against the fake providers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/temp_folder.h"
// Xlib's macros last: they clash with names in the headers above.
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kModel = "llama-3.3-70b-versatile";

// The program's Documents folder is a folder of the test's own, named the way the desktop names it.
class DocumentsFolder {
 public:
  DocumentsFolder() {
    std::filesystem::create_directories(config_.path());
    std::ofstream(config_.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents_.path().string() << "\"\n";
    if (const char* was = std::getenv("XDG_CONFIG_HOME")) previous_ = was;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  ~DocumentsFolder() {
    if (previous_)
      setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  const std::filesystem::path& path() const { return documents_.path(); }

 private:
  TempFolder config_{"dorv-e2e-config"};
  TempFolder documents_{"dorv-e2e-documents"};
  std::optional<std::string> previous_;
};

class Conversation : public RealProgramSuite<Conversation> {
 public:
  static std::filesystem::path output() { return DORV_E2E_OUTPUT; }
  static Status open(RealProgram& program) {
    documents_ = new DocumentsFolder();
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", kModel}}}}}));
    return connect_a_key();
  }
  static void TearDownTestSuite() {
    RealProgramSuite::TearDownTestSuite();
    delete documents_;
    documents_ = nullptr;
  }

 protected:
  static Status connect_a_key() { return start_with_key(*program_, "gsk_conversation_0123456789"); }
  static void open_conversation() {
    auto opened = test::open_conversation(page());
    ASSERT_TRUE(opened) << opened.error();
  }
  static void type_request(const std::string& text) {
    auto typed = test::type_request(page(), text);
    ASSERT_TRUE(typed) << typed.error();
  }
  static Result<Json> wait_for_message(const std::string& text) { return test::wait_for_message(page(), text); }

  static inline DocumentsFolder* documents_ = nullptr;
};

TEST_F(Conversation, TheRouteLineNamesTheChosenModelWhileTheRequestRunsThenTheAnswerAppears) {
  open_conversation();
  // The answer takes a moment, so the route line can be read while the request runs.
  program_->fakes().set_answer(
      Provider::Groq, FakeRoute::Call,
      FakeAnswer::json(200, fake_call_answer(Provider::Groq, R"({"answer":"Hello from the fake model."})"))
          .after(2500ms));
  type_request("Say hello in five words");

  auto route = page().wait_for("const line = document.querySelector('.route-line'); return line && line.textContent;");
  ASSERT_TRUE(route) << route.error();
  auto answered = wait_for_message("Hello from the fake model.");
  ASSERT_TRUE(answered) << answered.error();

  // Automatic routing is on from the start: the line names the model the router sent the call to.
  const auto calls = program_->fakes().requests(Provider::Groq, FakeRoute::Call);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(route->get<std::string>(), "groq · #1 · " + calls.back().model + " · 1/6");
  EXPECT_EQ(calls.back().model, kModel);
  // Once the answer is in, the line and the feedback are gone.
  auto settled =
      page().wait_for("return !document.querySelector('.route-line') && !document.querySelector('.task-feedback');");
  EXPECT_TRUE(settled) << settled.error();
  ASSERT_DONE(program_->save_screen(program_->output() / "conversation.png"));
}

TEST_F(Conversation, ApprovingAWebsiteProposalWritesItsFilesUnderDocuments) {
  open_conversation();
  const Json files = Json::array({{{"path", "index.html"}, {"content", "<h1>Small bakery</h1>"}},
                                  {{"path", "style.css"}, {"content", "h1 { color: brown; }"}}});
  const Json proposal = {{"summary", "A one-page site for a small bakery"},
                         {"action", {{"kind", "project"}, {"name", "bakery"}, {"files", files}}}};
  program_->fakes().set_answer(Provider::Groq, FakeRoute::Call,
                               FakeAnswer::json(200, fake_call_answer(Provider::Groq, proposal.dump())));
  type_request("Build a one-page website for a small bakery");

  auto card = page().wait_for_element("section[aria-label='Approval']");
  ASSERT_TRUE(card) << card.error();
  auto shown = page().text(*card);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("bakery · 2 files"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("Documents / Dorv Projects · New folder · No automatic execution"), std::string::npos);
  ASSERT_DONE(program_->save_screen(program_->output() / "conversation-approval.png"));

  auto approve = page().find("section[aria-label='Approval'] button.primary");
  ASSERT_TRUE(approve) << approve.error();
  ASSERT_TRUE(page().click(*approve));
  auto saved = wait_for_message("Project files saved to:");
  ASSERT_TRUE(saved) << saved.error();

  const std::filesystem::path projects = documents_->path() / "Dorv Projects";
  std::optional<std::filesystem::path> folder;
  for (const auto& entry : std::filesystem::directory_iterator(projects)) {
    if (entry.path().filename().string().starts_with("bakery-")) folder = entry.path();
  }
  ASSERT_TRUE(folder) << "no project folder under " << projects;
  std::ifstream index(*folder / "index.html");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(index), {}), "<h1>Small bakery</h1>");
  // The conversation shows the back-end's own sentence, with the folder, and nothing about a desktop.
  EXPECT_NE(saved->get<std::string>().find(folder->string()), std::string::npos) << saved->dump();
  auto desktop_words = page().execute("return document.body.textContent.includes('Review the desktop');");
  EXPECT_EQ(desktop_words.value_or(true), false);
}

TEST_F(Conversation, ASecondConversationStartsEmptyAndTheFirstIsListedForThisRunOnly) {
  open_conversation();
  auto fresh = page().find(".conversation-actions button:first-child");
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_TRUE(page().click(*fresh));
  program_->fakes().set_answer(
      Provider::Groq, FakeRoute::Call,
      FakeAnswer::json(200, fake_call_answer(Provider::Groq, R"({"answer":"Noted, blue it is."})")));
  type_request("My favourite colour is blue");
  ASSERT_TRUE(wait_for_message("Noted, blue it is."));

  // "New conversation": the one just held goes first among the recent ones.
  ASSERT_TRUE(page().click(*fresh));
  auto empty = page().wait_for("return document.querySelectorAll('.chat-log .message').length === 0;");
  ASSERT_TRUE(empty) << empty.error();

  auto back = page().wait_for_element("nav[aria-label='Recent conversations'] button");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(page().text(*back).value_or(""), "My favourite colour is blue");

  // The list holds names only, for this run: after a restart it is gone, and this computer kept
  // nothing of the earlier conversation but the record of its request.
  ASSERT_TRUE(program_->stop());
  ASSERT_TRUE(program_->start());
  open_conversation();
  EXPECT_FALSE(page().find("nav[aria-label='Recent conversations'] button"));
  auto stored = page().execute(
      "return {conversations: localStorage.getItem('dorv.conversations'), messages: "
      "localStorage.getItem('dorv.messages')};");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)["conversations"], Json()) << *stored;
  EXPECT_EQ((*stored)["messages"], "[]") << *stored;
}

// The two ways a person stops: the Stop button on the page, and Ctrl+Alt+Q on the keyboard, which the
// program's own X11 grab turns into the back-end's stop event.
enum class StopBy { Button, Shortcut };

TEST_F(Conversation, StoppingARequestClearsTheBubbleThatSaidThinking) {
  open_conversation();
  for (const StopBy way : {StopBy::Button, StopBy::Shortcut}) {
    SCOPED_TRACE(way == StopBy::Button ? "the Stop button" : "Ctrl+Alt+Q");
    // The answer is held until the stop has been seen to work: the stop comes first whatever the
    // machine's load; the answer is dropped if it arrives.
    program_->fakes().set_answer(Provider::Groq, FakeRoute::Call,
                                 FakeAnswer::held(FakeAnswer::json(
                                     200, fake_call_answer(Provider::Groq, R"({"answer":"Too late to matter."})"))));
    type_request("Write me a long story");
    auto thinking = page().wait_for(
        "const bubble = document.querySelector('.companion .speech-bubble');"
        "return bubble && bubble.textContent === 'Thinking…';");
    ASSERT_TRUE(thinking) << thinking.error();

    if (way == StopBy::Button) {
      auto stop = page().wait_for_element(".companion-footer button.stop");
      ASSERT_TRUE(stop) << stop.error();
      ASSERT_TRUE(page().click(*stop));
    } else {
      TestDisplay display;
      ASSERT_TRUE(display);
      display.press_stop_shortcut();
    }

    // Nothing runs any more, so nothing says it is thinking, though the answer has not come.
    auto cleared = page().wait_for(
        "return !document.querySelector('.speech-bubble') && !document.querySelector('.task-feedback');");
    EXPECT_TRUE(cleared) << cleared.error();
    auto told = page().execute(
        "const shown = [...document.querySelectorAll('.chat-log .message')].map((m) => m.textContent);"
        "return shown[shown.length - 1];");
    ASSERT_TRUE(told) << told.error();
    EXPECT_NE(told->get<std::string>().find("Task stopped"), std::string::npos) << told->dump();
    program_->fakes().release_held();
  }
}

// Kept last: the key stays cooling for the rest of the suite.
TEST_F(Conversation, WithTheOnlyKeyCoolingDownTheRequestGoesToTheRouterNotToConnections) {
  open_conversation();
  program_->fakes().set_answer(Provider::Groq, FakeRoute::Call,
                               FakeAnswer::json(429, {{"error", {{"message", "Rate limit reached for requests"}}}})
                                   .with_header("retry-after", "600"));
  type_request("Say hello");
  auto cooling = page().wait_for(
      "return window.__DORV_SHELL__.invoke('list_connections').then("
      "(list) => list.length === 1 && list[0].status === 'cooldown' && !document.querySelector('.task-feedback'));");
  ASSERT_TRUE(cooling) << cooling.error();

  const auto count = page().execute("return document.querySelectorAll('.chat-log .message').length;");
  ASSERT_TRUE(count) << count.error();
  type_request("Say hello again");
  auto answered = page().wait_for(
      "const shown = [...document.querySelectorAll('.chat-log .message')];"
      "return shown.length >= " +
      std::to_string(count->get<int>() + 2) +
      " && !document.querySelector('.task-feedback') && shown[shown.length - 1].textContent;");
  ASSERT_TRUE(answered) << answered.error();

  // The router gave the answer about the cooling key; the page neither asked for a model nor left the chat.
  EXPECT_EQ(answered->get<std::string>().find("I need a model selected"), std::string::npos) << answered->dump();
  auto section = page().execute(
      "return document.querySelector('nav[aria-label=\"Sections\"] "
      "button[aria-current=\"page\"]').getAttribute('aria-label');");
  ASSERT_TRUE(section) << section.error();
  EXPECT_EQ(section->get<std::string>(), "Conversation");
}

}  // namespace
}  // namespace dorv::test
