/*
 * Drives ask() from the request checks through routing to a fake provider and back, and checks the
 * prompt and model identifier helpers on their own. The fixture builds the runtime from its own
 * fields, so the gate, the generation counter and the slots for pending and paused work are shared
 * between ask() and the assertions. Scripted replies go in through fakes_, and the recorded
 * requests come back out of it. A request refused by the first checks, or by a taken gate, leaves
 * the counter alone; an ask that gets past them empties both slots.
 */
#include "ask/ask.h"

#include <gtest/gtest.h>

#include <thread>

#include "ask/ask_prompt.h"
#include "common/base64.h"
#include "providers/provider.h"
#include "routing/route_call.h"
#include "routing/routing_fixture.h"
#include "support/png_fixture.h"
#include "vault/memory.h"
#include "vault/schema.h"

namespace dorv {

// The desktop task record is the agent's; the ask only empties the slot that holds it.
struct PausedDesktopTask {
  int step = 0;
};

namespace {

using test::FakeAnswer;
using test::FakeRoute;
using test::kTestNow;

constexpr std::string_view kModel = "llama-3.3-70b-versatile";

// Returns the situation line from the sentence after the two flags onwards, so a test can spell
// out the flag values itself and still match the fixed wording behind them. If that sentence were
// reworded, find would give npos and substr would throw, failing the tests that use this.
std::string situation_tail() {
  const std::string line = desktop_situation_line(false, false);
  return line.substr(line.find(". When desktop_enabled"));
}

TEST(AskPrompt, PartsStandInTheirOrderWithNothingBetween) {
  const std::string situation = desktop_situation_line(false, true);
  EXPECT_TRUE(situation.starts_with(
      "SITUATION: You are acting as Dorv on this Linux computer. desktop_enabled=false. attached_file=true. When "
      "desktop_enabled is true you can see the screen"));
  EXPECT_TRUE(situation.ends_with("If an access you need is missing, say which one."));
  // The line carries no break of its own; the prompt builder puts one before it and one after it,
  // as the expected text below shows.
  EXPECT_EQ(situation.find('\n'), std::string::npos);
  EXPECT_TRUE(desktop_situation_line(true, false)
                  .starts_with("SITUATION: You are acting as Dorv on this Linux computer. desktop_enabled=true. "
                               "attached_file=false. "));

  const std::string prompt = build_ask_prompt({
      .context_block = "\nUSER PREFERENCES: short",
      .request_text = "  \"quoted\"\nrequest ",
      .attachment_block = "\n\nATTACHED FILE",
      .situation_line = "SITUATION",
      .saved_social_connections = R"([{"provider":"x","account":"@me","expires":5}])",
  });
  // Inputs are joined exactly as given. Three spaces follow the request label: one belongs to the
  // label and two to the request, whose quotes and inner line break also stay as they are. The
  // break in front of the first heading comes from the context block itself.
  EXPECT_EQ(prompt,
            "\nUSER PREFERENCES: short\nCURRENT USER REQUEST:   \"quoted\"\nrequest \n\nATTACHED FILE\nSITUATION"
            "\nRUNTIME FACTS: social_oauth_configured=[]; saved_social_connections="
            R"([{"provider":"x","account":"@me","expires":5}])"
            "; shell=reviewed_powershell; github=git_tools_and_gh_login; server_deployment=false.\n");
}

TEST(AskModelIdentifier, RefusesOnlyWhatCouldLeaveTheModelPath) {
  // Two dots count only together with a slash: "model..v2" passes, while "a..b/c" is refused
  // although its dots are no path segment of their own. A question mark or hash is refused without
  // any slash, because in a URL either one ends the path. An empty identifier passes this check.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vendor/model", false}, {"model..v2", false}, {"", false},         {"llama-3.3-70b", false}, {"a/../b", true},
      {"../x/y", true},        {"a/b..", true},      {"model?x=1", true}, {"model#frag", true},     {"a..b/c", true},
  };
  for (const auto& [model, refused] : cases) EXPECT_EQ(is_refused_model_identifier(model), refused) << model;
}

class AskTest : public test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    auto memory = open_memory_database(temp_.path());
    ASSERT_TRUE(memory.has_value());
    // The guarded database can be built only once opening has succeeded, so it sits behind a
    // pointer that is filled here. runtime() dereferences it and must not be called earlier.
    memory_db_ = std::make_unique<Guarded<Database>>(std::move(*memory));
    add_connection(test::test_slot("groq", Provider::Groq, {std::string(kModel)}), "gsk_ask_key_0001", 1);
  }

  AskRuntime runtime() { return runtime(store_); }
  // Takes the credential store as a parameter so that a test can pass one whose reads fail or
  // stall, while the rest still comes from the fixture. A test that wants another time limit or
  // clock sets limit_ or steady_now_ before calling this.
  AskRuntime runtime(CredentialStore& credentials) {
    return AskRuntime{
        .router = context(credentials),
        .task_generation = generation_,
        .task_gate = gate_,
        .pending_action = pending_,
        .paused_desktop = paused_,
        .desktop_enabled = desktop_,
        .memory_db = *memory_db_,
        .saved_social_connections = [] { return std::string("[]"); },
        .answer_limit = limit_,
        .steady_now = steady_now_,
    };
  }

  // Builds a request that passes the checks, aimed at the connection and model SetUp added. Tests
  // then change the one field they are about.
  AskRequest request(std::string text) {
    AskRequest made;
    made.task_id = "task-1";
    made.text = std::move(text);
    made.connection_id = "groq";
    made.model = kModel;
    return made;
  }

  // The model's structured answer travels as a string inside the provider's own JSON, so the reply
  // is dumped to text before it is wrapped.
  void answer_with(const Json& reply) {
    fakes_.set_answer(Provider::Groq, FakeRoute::Call,
                      FakeAnswer::json(200, test::fake_call_answer(Provider::Groq, reply.dump())));
  }
  // Sends the text as it stands, for replies that answer_with cannot express: prose, blanks, or an
  // answer of excessive length.
  void answer_with_text(std::string_view text) {
    fakes_.set_answer(Provider::Groq, FakeRoute::Call,
                      FakeAnswer::json(200, test::fake_call_answer(Provider::Groq, text)));
  }

  // The prompt of the last model call, as the provider received it.
  std::string last_prompt() {
    const auto calls = fakes_.requests(Provider::Groq, FakeRoute::Call);
    // Without a recorded call or a JSON body the result is empty, so a search for expected text
    // fails instead of reading a body that is not there. An empty prompt would also satisfy a
    // check that some text is absent, so pair such a check with one for text that must be present.
    if (calls.empty() || !calls.back().json) return {};
    return (*calls.back().json)["messages"][1]["content"][0]["text"].get<std::string>();
  }

  std::unique_ptr<Guarded<Database>> memory_db_;
  TaskGate gate_;
  Guarded<std::shared_ptr<PendingAction>> pending_;
  Guarded<std::shared_ptr<PausedDesktopTask>> paused_;
  std::atomic<bool> desktop_ = false;
  std::chrono::milliseconds limit_ = kAnswerTimeLimit;
  // A plain function pointer, so a replacement clock has to be a static function or a lambda
  // without captures.
  std::chrono::steady_clock::time_point (*steady_now_)() = &std::chrono::steady_clock::now;
};

TEST_F(AskTest, AnAnswerComesBackWithThePromptTheModelWasSent) {
  ASSERT_TRUE(save_personal_memory(*memory_db_, "Answer briefly.", true).has_value());
  answer_with({{"answer", "Paris."}});
  auto req = request(" Capital of France?");
  req.history = {{"user", "hello"}, {"assistant", "Hi!"}};
  auto result = ask(runtime(), std::move(req));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->kind, TurnKind::Answer);
  EXPECT_EQ(result->text, "Paris.");
  ASSERT_TRUE(result->workflow.has_value());
  EXPECT_EQ(result->proposal, std::nullopt);

  const std::string prompt = last_prompt();
  EXPECT_NE(prompt.find("Answer briefly."), std::string::npos);
  EXPECT_NE(prompt.find("hello"), std::string::npos);
  // Two spaces follow the colon, one from the label and one from the request, which shows that the
  // text is sent untrimmed. With no attachment, the situation line comes directly after the
  // request.
  EXPECT_NE(prompt.find("\nCURRENT USER REQUEST:  Capital of France?\nSITUATION: "), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("desktop_enabled=false. attached_file=false" + situation_tail()), std::string::npos);
  EXPECT_TRUE(
      prompt.ends_with("saved_social_connections=[]; shell=reviewed_powershell; "
                       "github=git_tools_and_gh_login; server_deployment=false.\n"));
  // The router announced the attempt with the request's task id.
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().front().payload["taskId"], "task-1");
  // The counter stands at 7 before the ask, as the tests of refused requests show, and one
  // accepted ask raises it by one.
  EXPECT_EQ(generation_.load(), 8u);
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(AskTest, RequestChecksComeInOrderAndChangeNothing) {
  struct Case {
    AskRequest request;
    std::string message;
  };
  auto with = [&](std::string text, std::string model, bool screen) {
    auto r = request(std::move(text));
    r.model = std::move(model);
    r.screen = screen;
    return r;
  };
  // Several cases break more than one rule, so the message tells which check came first. With
  // 24,001 bytes, a bad model and the screen flag, the length wins; with "hi" in place of the long
  // text, the model does. The text of 23,999 letters and a space is exactly 24,000 bytes, so it
  // gets past the length check and is stopped by the screen flag. A text made up of blanks,
  // including the wide space U+3000, gets the length message too.
  const std::vector<Case> cases = {
      {with("", "m", false), "Use a request shorter than 24,000 bytes."},
      {with(" \n\t\u3000", "m", false), "Use a request shorter than 24,000 bytes."},
      {with(std::string(23'999, 'a') + " ", "m", true),
       "Start a desktop task with task-scoped permission instead of the legacy screenshot request."},
      {with(std::string(24'001, 'a'), "a/../b", true), "Use a request shorter than 24,000 bytes."},
      {with("hi", "a/../b", true), "Invalid model identifier"},
      {with("hi", "m?x", false), "Invalid model identifier"},
      {with("hi", "m", true),
       "Start a desktop task with task-scoped permission instead of the legacy screenshot request."},
  };
  for (const auto& c : cases) {
    auto result = ask(runtime(), c.request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message) << c.request.text.size();
  }
  EXPECT_EQ(generation_.load(), 7u);
  EXPECT_EQ(fakes_.request_count(), 0u);

  // Exactly 24,000 bytes reach the model.
  answer_with({{"answer", "ok"}});
  auto longest = ask(runtime(), request(std::string(24'000, 'a')));
  ASSERT_TRUE(longest.has_value()) << longest.error();
}

TEST_F(AskTest, AConnectionTestUsesNoMemoryAndNoHistory) {
  ASSERT_TRUE(save_personal_memory(*memory_db_, "Never shown.", true).has_value());
  answer_with_text("not json at all");
  auto req = request("ping");
  req.history = {{"system", "refused in an ordinary request"}};
  auto ordinary = ask(runtime(), req);
  ASSERT_FALSE(ordinary.has_value());
  EXPECT_EQ(ordinary.error(), "Conversation context is too large.");

  // Only this flag differs from the ask that just failed. The history that caused the refusal is
  // still in the request, so success shows that a connection test does not judge it.
  req.diagnostic = true;
  auto tested = ask(runtime(), req);
  ASSERT_TRUE(tested.has_value()) << tested.error();
  EXPECT_EQ(tested->text, "not json at all");  // prose reads as the answer
  // The prompt opens with the request heading, so nothing from memory or history stands before it.
  EXPECT_TRUE(last_prompt().starts_with("\nCURRENT USER REQUEST: ping\n"));
  EXPECT_EQ(last_prompt().find("Never shown."), std::string::npos);
}

TEST_F(AskTest, ATakenGateLeavesEverythingAsItWas) {
  // Lives until the test ends, so the gate is never free for this ask.
  auto held = gate_.try_acquire();
  auto waiting = std::make_shared<PendingAction>();
  **pending_.lock() = waiting;
  **paused_.lock() = std::make_shared<PausedDesktopTask>();
  auto result = ask(runtime(), request("hello"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Another task is already running. Stop it first.");
  EXPECT_EQ(generation_.load(), 7u);
  // Compares pointers, so the slot must still hold the very same action and not merely an equal
  // one.
  EXPECT_EQ(**pending_.lock(), waiting);
  EXPECT_NE(**paused_.lock(), nullptr);
}

TEST_F(AskTest, AStopDuringTheCallEndsTheAskAndFreesTheGate) {
  **pending_.lock() = std::make_shared<PendingAction>();
  **paused_.lock() = std::make_shared<PausedDesktopTask>();
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, FakeAnswer::held());
  // Waits until the call has reached the fake provider before pressing stop. A stop pressed
  // earlier could come before the ask had begun, and the test would no longer cover a call under
  // way.
  std::thread stopper([&] {
    ASSERT_TRUE(fakes_.wait_for_held(1, std::chrono::seconds(10)));
    press_stop();
  });
  auto result = ask(runtime(), request("hello"));
  // Joined before the assertions: a failing ASSERT returns from the test at once, and destroying a
  // std::thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Stopped");
  // Both slots are empty although the ask was stopped, so dropping earlier work does not depend on
  // getting an answer.
  EXPECT_EQ(**pending_.lock(), nullptr);
  EXPECT_EQ(**paused_.lock(), nullptr);
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(AskTest, TheTimeLimitAbandonsTheCall) {
  limit_ = std::chrono::milliseconds(300);
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, FakeAnswer::held());
  auto result = ask(runtime(), request("hello"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "The model response timed out. No task completion was verified; stop or check Connections before trying "
            "again. The request may have used API credit.");
  // Returning on time is not enough; the provider must also see the request given up, or a held
  // call could outlive the ask.
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, std::chrono::seconds(5)));
  EXPECT_FALSE(gate_.is_taken());
}

// The keyring kept the key from the ask: the time limit passed while the read waited on the unlock
// prompt, or the keyring stayed locked (its prompt dismissed, or not answered in the store's time).
// No model was asked, and the locked keyring, not the model's time-out, is what the ask says.
TEST_F(AskTest, ALockedKeyringIsToldAndAsksNoModel) {
  limit_ = std::chrono::milliseconds(200);
  steady_now_ = &test::HandClock::now;
  // A usable answer stands ready, so an ask that wrongly went on to the model would succeed and be
  // caught here, rather than fail for some other reason.
  answer_with({{"answer", "Paris."}});
  test::PromptHeldStore held(limit_);
  store_.inject(test::CredentialOperation::Read, CredentialFault::Locked);
  // Both stores must lead to the same text. The first is built with the ask's own time limit, to
  // cover time lost while reading the key; the second has a Locked fault injected into its reads.
  // The casts give the two different types one common pointer type for the list.
  for (CredentialStore* store : {static_cast<CredentialStore*>(&held), static_cast<CredentialStore*>(&store_)}) {
    SCOPED_TRACE(store == &held ? "time spent reading the key" : "a keyring that stays locked");
    auto result = ask(runtime(*store), request("hello"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kKeyringLockedText);
    EXPECT_TRUE(fakes_.requests(Provider::Groq, FakeRoute::Call).empty()) << "a model was asked";
    EXPECT_FALSE(gate_.is_taken());
  }
}

// An answer that had text, far too much of it, is refused for its length, not as one without text.
TEST_F(AskTest, AnAnswerTooLongToUseSaysSo) {
  answer_with_text(std::string(200'000, 'a'));
  auto result = ask(runtime(), request("hello"));
  ASSERT_FALSE(result.has_value());
  // Looks for the sentence inside the error rather than comparing the whole, so other wording
  // around it does not matter. The 200,000 letters sent are twice the length the sentence names.
  EXPECT_NE(result.error().find("The model's answer was too long to use (100,000 bytes or more). Ask for a shorter "
                                "answer."),
            std::string::npos)
      << result.error();
  EXPECT_EQ(result.error().find("no usable text"), std::string::npos) << result.error();
}

TEST_F(AskTest, AnswerKindsAndTexts) {
  struct Case {
    const char* name;
    std::string reply;
    TurnKind kind;
    std::string text;
  };
  // A question status blocks the turn, and so does a single offered choice without any status.
  // When the answer is blank, a summary field takes its place even if it is empty, which is why
  // the fourth case expects an empty text. Only with no summary at all, as in the last case, does
  // the fixed sentence appear.
  const std::vector<Case> cases = {
      {"plain answer", R"({"answer":"Done."})", TurnKind::Answer, "Done."},
      {"question", R"({"status":"question","answer":"Which city?"})", TurnKind::Blocked, "Which city?"},
      {"one choice waits",
       R"({"answer":"Pick","choices":[{"tool":"memory","title":"Remember","benefit":"b","tradeoff":"t","prompt":"p"}]})",
       TurnKind::Blocked, "Pick"},
      {"blank answer, summary", R"({"answer":"  ","summary":""})", TurnKind::Answer, ""},
      {"nothing usable", R"({"answer":" ","status":"done"})", TurnKind::Answer,
       "The model returned no usable answer. Please try again or choose another connection."},
  };
  for (const auto& c : cases) {
    answer_with_text(c.reply);
    auto result = ask(runtime(), request("tell me"));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(result->kind, c.kind) << c.name;
    EXPECT_EQ(result->text, c.text) << c.name;
  }
  // A blank reply: the router's own judgement refuses it as an answer it cannot use; only a
  // connection test, which takes any reply, reaches the ask's own check.
  answer_with_text(" \n ");
  auto ordinary = ask(runtime(), request("tell me"));
  ASSERT_FALSE(ordinary.has_value());
  EXPECT_TRUE(
      ordinary.error().starts_with("Eligible alternatives were tried (maximum 6 API calls); task stopped. "
                                   "The model returned incomplete or invalid action JSON. No tool ran."))
      << ordinary.error();
  auto tested = request("tell me");
  tested.diagnostic = true;
  auto blank = ask(runtime(), tested);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "The model returned an empty response. Check Connections or try another model.");
}

TEST_F(AskTest, ProjectProposalsAreKeptForApproval) {
  struct Case {
    const char* name;
    Json reply;
    std::string message;
  };
  const Json files = Json::array({{{"path", "index.html"}, {"content", "<p>hi</p>"}}});
  // An openurl action is well formed but is no project, and gets the same message as a path that
  // climbs out of the folder. Leaving out the files is told apart from both as an incomplete
  // response.
  const std::vector<Case> cases = {
      {"openurl", *parse_json(R"({"summary":"s","action":{"kind":"openurl","url":"https://example.com"}})"),
       "The proposed project failed path or size validation. No files written."},
      {"no files", *parse_json(R"({"summary":"s","action":{"kind":"project","name":"site"}})"),
       "The project response was incomplete. Try a smaller website."},
      {"escaping path",
       *parse_json(
           R"({"summary":"s","action":{"kind":"project","name":"site","files":[{"path":"../x.html","content":"x"}]}})"),
       "The proposed project failed path or size validation. No files written."},
  };
  for (const auto& c : cases) {
    answer_with(c.reply);
    auto req = request("make a site");
    req.project = true;
    auto result = ask(runtime(), req);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    // A refused proposal must not stay in the slot, where a later approval would look for it.
    EXPECT_EQ(**pending_.lock(), nullptr) << c.name;
  }

  // Without an action the reply is an ordinary answer with no workflow.
  answer_with({{"summary", "Only words"}, {"action", nullptr}});
  auto req = request("make a site");
  req.project = true;
  auto words = ask(runtime(), req);
  ASSERT_TRUE(words.has_value()) << words.error();
  EXPECT_EQ(words->kind, TurnKind::Answer);
  EXPECT_EQ(words->text, "Only words");
  EXPECT_EQ(words->workflow, std::nullopt);

  // The summary has 500 characters but 750 bytes, since é takes two bytes in UTF-8. The expected
  // cut keeps 250 é and 50 a, which is 300 characters or 550 bytes. The limit therefore counts
  // characters; cutting at 300 bytes would leave just 150 é.
  std::string summary;
  for (int i = 0; i < 250; ++i) summary += "é";
  for (int i = 0; i < 250; ++i) summary += "a";
  answer_with({{"summary", summary}, {"action", {{"kind", "project"}, {"name", "site"}, {"files", files}}}});
  auto proposed = ask(runtime(), req);
  ASSERT_TRUE(proposed.has_value()) << proposed.error();
  EXPECT_EQ(proposed->kind, TurnKind::Proposal);
  std::string cut;
  for (int i = 0; i < 250; ++i) cut += "é";
  cut += std::string(50, 'a');
  EXPECT_EQ(proposed->text, cut);
  ASSERT_TRUE(proposed->proposal.has_value());
  EXPECT_EQ(proposed->proposal->summary, cut);
  EXPECT_EQ(proposed->proposal->task_id, "task-1");
  // The text form of a UUID has 36 characters: 32 hex digits and four hyphens.
  EXPECT_EQ(proposed->proposal->id.size(), 36u);
  auto stored = **pending_.lock();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->proposal, *proposed->proposal);
  // The stored generation, the proposal's revision and the live counter have to agree.
  // approve_action refuses a proposal once the counter has moved on, so a mismatch here would make
  // it expire before anyone could approve it.
  EXPECT_EQ(stored->generation, proposed->proposal->revision);
  EXPECT_EQ(stored->generation, generation_.load());
  EXPECT_EQ(stored->created_at, kTestNow);

  // The next ask drops it at once, whatever becomes of that ask.
  answer_with_text("");
  auto next = ask(runtime(), request("something else"));
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(**pending_.lock(), nullptr);
}

TEST_F(AskTest, AnAttachedPictureTravelsBesideThePromptToAVisionModel) {
  auto vision = test::test_slot("eyes", Provider::Groq, {"llama-4-scout"});
  // The model is named here as well as in the connection's model list. The ask through the
  // fixture's own connection at the end of this test shows that a model unable to see is refused a
  // picture.
  vision.vision_models = {"llama-4-scout"};
  add_connection(vision, "gsk_ask_key_0002", 2);
  answer_with({{"answer", "A grey square."}});

  const auto png = test::make_png(8, 8);
  auto req = request("What is this?");
  req.connection_id = "eyes";
  req.model = "llama-4-scout";
  // The content is the base64 text, while bytes gives the size of the picture before encoding,
  // which is the smaller number.
  req.attachment = Attachment{.name = "shot.png", .kind = "image", .content = base64_encode(png), .bytes = png.size()};
  auto result = ask(runtime(), req);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "A grey square.");
  const auto calls = fakes_.requests(Provider::Groq, FakeRoute::Call);
  ASSERT_EQ(calls.size(), 1u);
  const Json& content = (*calls[0].json)["messages"][1]["content"];
  // The prompt is part 0 and the picture part 1; last_prompt() relies on the text coming first.
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64," + base64_encode(png));
  EXPECT_NE(last_prompt().find("attached_file=true"), std::string::npos);

  // A model that cannot see images is not offered for a picture.
  req.connection_id = "groq";
  req.model = std::string(kModel);
  auto blind = ask(runtime(), req);
  ASSERT_FALSE(blind.has_value());
  EXPECT_TRUE(blind.error().starts_with("No eligible model under your current routing mode.")) << blind.error();
}

}  // namespace
}  // namespace dorv
