// The tools screen and the creation tools of the real program, used as a person would: the tools
// this machine has, Git in a repository of the test's own, and a bot connected, configured, built
// and published through against the fake bot platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/axe_check.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "platform/known_folders.h"
#include "support/temp_folder.h"
#include "workbench/tool_paths.h"

namespace dorv::test {
namespace {

// Drives the tools screen and the creation tools through their controls' accessible names. The
// static helpers stack: control() waits for a usable control, press() and type_into() act on it,
// and open_tools(), read_status() and open_creation_tools() chain those into whole paths, ending
// on an element or text that proves the screen arrived. The tests share one running program,
// opened at the full panel, so connections and the screen last shown carry over from one test to
// the next; each test therefore navigates from the main navigation itself. Results are read back
// from the page, from the files written, or from the requests the fakes recorded.
class ToolScreens : public RealProgramSuite<ToolScreens> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "tool-screens"; }
  static Status open(RealProgram& program) { return open_full_panel(program); }

 protected:
  // The enabled control named `name`, once there is one, scrolled into view.
  static Result<Element> control(const std::string& name) {
    // A control that is disabled or has no width is passed over, so the wait goes on until it can
    // be used. This is what lets steps follow one another without waits of their own: a button
    // that only becomes enabled after typing is simply found later.
    return control_named(page(), name, "button, input, textarea, select",
                         "if (e.disabled) return false;"
                         "e.scrollIntoView({block: 'center'});"
                         "return e.getBoundingClientRect().width > 0;");
  }

  // Looks the control up afresh on each press, so no element is kept across a re-render of the
  // page.
  static Status press(const std::string& name) { return click_found(page(), control(name)); }

  static Status type_into(const std::string& name, const std::string& text) {
    auto element = control(name);
    if (!element) return failure(element.error());
    return page().type(*element, text);
  }

  static Result<Json> value_of(const std::string& name) {
    // Reads at once, without the wait that control() has. A field that does not exist gives null,
    // which differs from the empty string of an emptied field, so the two cannot be confused in a
    // comparison.
    return page().execute(std::string(kLabelOf) +
                              "return [...document.querySelectorAll('input, textarea')].find((e) => labelOf(e) === "
                              "arguments[0])?.value ?? null;",
                          Json::array({name}));
  }

  // The screen's notice once it reads as `done` says (a JavaScript condition on `text`).
  static Result<Json> notice_where(const std::string& done) {
    // `done` is pasted into the script as it stands, so it must be a JavaScript expression. A
    // notice left from an earlier step can satisfy it immediately; the condition should name text
    // that only the awaited step produces.
    return page().wait_for(
        "const text = document.querySelector('.social-studio .studio-notice')?.textContent ?? '';"
        "return (" +
            done + ") ? text : false;",
        std::chrono::seconds(30));
  }

  // Returns at the first listed tool, so a caller that needs the complete list has to wait for it.
  static Status open_tools() {
    if (auto pressed = press("Connections"); !pressed) return pressed;
    if (auto pressed = press("Tools & accounts"); !pressed) return pressed;
    auto shown = page().wait_for_element("ul.tool-readiness li");
    if (!shown) return failure(shown.error());
    return {};
  }

  // The status of `repository` as the tools screen's Git card reads it: the output, once it holds `until`.
  static Result<Json> read_status(const std::filesystem::path& repository, const std::string& until) {
    // The folder is filled in before the status is asked for, since the command works on that
    // folder. `until` goes in as a JSON literal, which keeps quotes in it from ending the script's
    // string; a name found only in this repository also keeps older output from passing as the new
    // one.
    if (auto opened = open_tools(); !opened) return failure(opened.error());
    if (auto typed = type_into("Project folder", repository.string()); !typed) return failure(typed.error());
    if (auto pressed = press("GitHub"); !pressed) return failure(pressed.error());
    if (auto pressed = press("Read status"); !pressed) return failure(pressed.error());
    return page().wait_for(
        "const text = document.querySelector('[aria-label=\"Tool output\"]')?.textContent ?? '';"
        "return text.includes(" +
            Json(until).dump() + ") ? text : false;",
        std::chrono::seconds(30));
  }

  static Status open_creation_tools() {
    if (auto pressed = press("Your day"); !pressed) return pressed;
    if (auto pressed = press("Results"); !pressed) return pressed;
    if (auto pressed = press("Advanced creation tools"); !pressed) return pressed;
    auto shown = page().wait_for_element(".creation-tools");
    if (!shown) return failure(shown.error());
    return {};
  }
};

// The expected wording follows the tools installed where the test runs, so the list test checks
// that the screen agrees with resolve_tool_path, not that any optional tool is present.
std::string found_or_not(std::string_view tool) { return resolve_tool_path(tool) ? "Available" : "Not found"; }

TEST_F(ToolScreens, ListsTheToolsThisMachineHas) {
  ASSERT_DONE(open_tools());
  auto listed = page().wait_for(
      "const items = [...document.querySelectorAll('ul.tool-readiness li')].map((li) => li.textContent);"
      "return items.length === 4 ? items : false;");
  ASSERT_TRUE(listed) << listed.error();
  // Git is part of this machine's set-up; the others are listed as they are installed here.
  ASSERT_TRUE(resolve_tool_path("git")) << "the test machine has no git";
  // Arrays compare in order, so this fixes the sequence of the rows as well as their text.
  EXPECT_EQ(*listed, Json::array({"PowerShell: " + found_or_not("powershell"), "Cursor: " + found_or_not("cursor"),
                                  "Git: Available", "GitHub CLI: " + found_or_not("gh")}));
}

TEST_F(ToolScreens, ReadStatusShowsTheStatusOfTheChosenRepository) {
  TempFolder repository("dorv-git-status");
  ASSERT_EQ(std::system(("git init -q '" + repository.path().string() + "'").c_str()), 0);
  // The unnamed stream closes at the end of the statement, so the file is on disk before Git
  // looks. It is never added, so the status has it as an untracked file.
  std::ofstream(repository.path() / "menu-of-the-day.txt") << "bread\n";

  auto output = read_status(repository.path(), "menu-of-the-day.txt");
  EXPECT_TRUE(output) << output.error() << "\n" << program_->log();
  // The progress text is excluded so that the first other notice is the outcome; the comparison
  // below then shows the actual wording if the command ended differently.
  auto summary = notice_where("text.length > 0 && text !== 'Working on your request…'");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, "Process exited successfully; inspect its output and files.");
}

// What the conversation shows as shared is what the model reads: a Git status longer than the 2,000
// characters that an earlier message is otherwise cut to, shared from the tools screen, is in the
// next request's prompt whole, as the conversation shows it.
TEST_F(ToolScreens, ASharedOutputReachesTheModelAsTheConversationShowsIt) {
  // Set before the key is entered, because connecting asks the provider for its models.
  program_->fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
  ASSERT_DONE(press("Connections"));
  ASSERT_DONE(type_into("API KEY", "gsk_shared_output_0123456789"));
  ASSERT_DONE(press("Detect and connect"));
  auto connected = page().wait_for(
      "return [...document.querySelectorAll('.chat-log .message')].some("
      "(m) => m.textContent.includes('is connected.'));");
  ASSERT_TRUE(connected) << connected.error() << "\n" << program_->log();

  TempFolder repository("dorv-git-shared");
  ASSERT_EQ(std::system(("git init -q '" + repository.path().string() + "'").c_str()), 0);
  // Sixty names of 52 characters, a number and ".txt" come to 60 × 56 + 110 = 3,470 characters,
  // well past 2,000 before Git adds anything of its own.
  for (int i = 0; i < 60; ++i) {
    std::ofstream(repository.path() /
                  ("a-file-whose-name-is-long-enough-to-fill-the-status-" + std::to_string(i) + ".txt"))
        << i;
  }
  // Git sorts by name, so number 59 is the 56th of the 60 files, with only 6, 7, 8 and 9 after it:
  // once it is there, nearly all of the output is.
  auto output = read_status(repository.path(), "fill-the-status-59.txt");
  ASSERT_TRUE(output) << output.error() << "\n" << program_->log();
  ASSERT_DONE(press("Share this output with the AI"));

  ASSERT_DONE(open_conversation(page()));
  auto shown = page().wait_for(
      "const last = [...document.querySelectorAll('.chat-log .message')].at(-1)?.querySelector('[dir=auto]');"
      "const text = last?.textContent ?? '';"
      "return text.startsWith('Output shared by user:') ? text : false;");
  ASSERT_TRUE(shown) << shown.error();
  const std::string shared = shown->get<std::string>();
  ASSERT_GT(shared.size(), 2'000u) << shared;
  EXPECT_NE(shared.find("fill-the-status-59.txt"), std::string::npos) << shared;

  program_->fakes().set_answer(
      Provider::Groq, FakeRoute::Call,
      FakeAnswer::json(200, fake_call_answer(Provider::Groq, R"({"answer":"Sixty new files."})")));
  ASSERT_DONE(type_request(page(), "What does the status say?"));
  auto answered = wait_for_message(page(), "Sixty new files.");
  ASSERT_TRUE(answered) << answered.error() << "\n" << program_->log();
  // Exactly one call: sharing the output must not ask the model anything by itself, only the typed
  // request does.
  const auto calls = program_->fakes().requests(Provider::Groq, FakeRoute::Call);
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls.front();
  ASSERT_TRUE(call.json) << call.body;
  // The prompt: the texts of the call's messages, as a string or as text parts.
  std::string prompt;
  for (const Json& message : (*call.json)["messages"]) {
    const Json& content = message["content"];
    if (content.is_string()) prompt += content.get<std::string>();
    if (!content.is_array()) continue;
    for (const Json& part : content) {
      if (part.contains("text") && part["text"].is_string()) prompt += part["text"].get<std::string>();
    }
  }
  // The prompt quotes an earlier message as a JSON string, so the expected text is dumped the same
  // way, line breaks becoming \n. The closing quote is part of the match, so a text cut short
  // anywhere fails.
  EXPECT_NE(prompt.find("PREVIOUS assistant: " + Json(shared).dump()), std::string::npos) << prompt;
}

TEST_F(ToolScreens, ABotIsConnectedConfiguredBuiltAndPublishedThroughAsANewUserWould) {
  const auto downloads = downloads_folder();
  ASSERT_TRUE(downloads) << "no Downloads folder";
  ASSERT_DONE(open_creation_tools());
  ASSERT_DONE(press("Bot setup"));

  // Connect: the token leaves the field as the button is pressed.
  ASSERT_DONE(type_into("Bot token", "7001:AAF-test_token_for_the_fake_api"));
  ASSERT_DONE(press("Connect bot"));
  // Read straight after the press, before waiting for the connection's notice, so a field cleared
  // only on success could be caught here.
  EXPECT_EQ(value_of("Bot token").value_or(nullptr), "");
  auto connected = notice_where("text === 'Bot identity verified and token stored securely.'");
  ASSERT_TRUE(connected) << connected.error() << "\n" << program_->log();
  auto selected = page().execute(
      "return document.querySelector('select[aria-label=\"Setup bot\"]').selectedOptions[0].textContent;");
  EXPECT_EQ(selected.value_or(nullptr), "telegram · @dorv_test_bot");

  // Find chats, and the private chat becomes the owner.
  program_->bots().queue(
      BotService::Telegram, "getUpdates",
      BotAnswer::ok(Json::array(
          {{{"update_id", 1},
            {"message", {{"message_id", 3}, {"chat", {{"id", -100200}, {"type", "group"}, {"title", "Shop"}}}}}},
           {{"update_id", 2},
            {"message",
             {{"message_id", 4}, {"chat", {{"id", 5551234}, {"type", "private"}, {"first_name", "Sara"}}}}}}})));
  ASSERT_DONE(press("Find chats"));
  ASSERT_TRUE(notice_where("text === 'Choose your own private chat below.'"));
  // The button's name joins the chat's first name and its id; pressing it must carry the id alone
  // into the owner field.
  ASSERT_DONE(press("Sara · 5551234"));
  EXPECT_EQ(value_of("Bot owner ID").value_or(nullptr), "5551234");

  // Fill the package and build it into Downloads.
  ASSERT_DONE(type_into("Business knowledge", "نان تازه هر روز ساعت ۸. Open 8-18."));
  ASSERT_DONE(press("Build independent bot package"));
  auto built = notice_where("text.includes('Package created')");
  ASSERT_TRUE(built) << built.error() << "\n" << program_->log();
  const std::string notice = built->get<std::string>();
  // The notice's first line is the package's folder; the rest of the text is cut off at the line
  // break.
  const std::filesystem::path folder = notice.substr(0, notice.find('\n'));
  EXPECT_EQ(folder.parent_path(), *downloads) << notice;
  EXPECT_TRUE(folder.filename().string().starts_with("Dorv-Bot-")) << notice;
  EXPECT_TRUE(std::filesystem::exists(folder / "config.json")) << notice;
  EXPECT_TRUE(std::filesystem::exists(folder / "worker.py")) << notice;

  // Publish a text post.
  program_->bots().queue(BotService::Telegram, "sendMessage",
                         BotAnswer::ok({{"message_id", 99}, {"chat", {{"id", -1001}, {"type", "channel"}}}}));
  ASSERT_DONE(press("Publish"));
  ASSERT_DONE(type_into("Publishing target", "@myshop"));
  ASSERT_DONE(type_into("Post text", "Fresh bread today"));
  ASSERT_DONE(press("Publish this post now"));
  auto published = notice_where("text.startsWith('Published. Message #')");
  ASSERT_TRUE(published) << published.error() << "\n" << program_->log();
  // The number and destination come from the platform's answer, not from the form: "@myshop" was
  // typed, but the queued answer names chat -1001.
  EXPECT_EQ(*published, "Published. Message #99 · destination -1001");
  const auto sent = program_->bots().requests().back();
  EXPECT_EQ(sent.method, "sendMessage");
  ASSERT_TRUE(sent.json);
  // The null default makes a missing field fail the comparison instead of throwing.
  EXPECT_EQ(sent.json->value("chat_id", Json()), "@myshop");
  EXPECT_EQ(sent.json->value("text", Json()), "Fresh bread today");
  // The package was built into the real Downloads folder, which no TempFolder clears away.
  std::filesystem::remove_all(folder);
}

TEST_F(ToolScreens, AxeFindsNoSeriousBarrierOnEitherScreen) {
  // Both are static functions without parameters, so they fit one list of function pointers. Each
  // screen is opened just before its check, as the findings cover only what `main` holds at that
  // moment.
  for (const auto& open : {open_tools, open_creation_tools}) {
    ASSERT_DONE(open());
    auto found = serious_axe_findings(page(), "document.querySelector('main')");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, Json::array());
  }
}

}  // namespace
}  // namespace dorv::test
