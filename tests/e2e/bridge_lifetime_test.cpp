// The bridge under load in the real window: many commands that the back-end answers long after they
// were sent (the provider holds each request well past WebKit's idle release of its script context),
// while the page keeps allocating and WebDriver polls it twice a second, as the end-to-end tests do.
// A reply that used a script context past its life brought the program down here, some seconds
// after the answers. And messages of a hundred megabytes, read whole.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr int kCommandsPerRound = 6;
// Longer than the ten idle seconds after which WebKit lets its shared script context go.
constexpr auto kHeld = 12s;
constexpr auto kPoll = 500ms;

class BridgeLifetime : public RealProgramSuite<BridgeLifetime> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "bridge-lifetime"; }
  // A Gemini key: its image-model list is a request to the provider that no one-task gate serialises.
  static Status open(RealProgram& program) {
    offer_gemini_models(program, {"gemini-2.0-flash"});
    if (auto started = program.start(); !started) return started;
    auto connected = connect_key(program.page(), "AIzaSyBridgeLifetime0123456789abcdefgh");
    if (!connected) return failure(connected.error());
    if (!connected->is_array() || connected->empty()) return failure("connect_key: " + connected->dump());
    connection_ = (*connected)[0].value("id", "");
    return {};
  }

 protected:
  // WebDriver's poll, with some allocation of its own in the page; the answers so far.
  static Result<Json> poll() {
    return page().execute(R"JS(
      const junk = [];
      for (let i = 0; i < 20000; ++i) junk.push({i, text: 'poll ' + i, list: [i, i + 1]});
      return {answered: window.__lateAnswers.length, alive: junk.length};
    )JS");
  }

  // Polls for `span`, failing the test at the first poll that does not come back.
  static void poll_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      auto polled = poll();
      ASSERT_TRUE(polled) << "the page stopped answering: " << polled.error();
      std::this_thread::sleep_for(kPoll);
    }
  }

  // The answer to the large message the page sent. Building, sending and parsing its text takes a
  // while in the sanitizer build, and a poll made while the program reads it waits or fails; the
  // wait ends at once when the program is gone.
  static Result<Json> large_answer() {
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (true) {
      auto answer = page().execute("return window.__largeAnswer;");
      if (answer && !answer->is_null()) return answer;
      if (!program_->window()) return failure("the program's window is gone");
      if (std::chrono::steady_clock::now() >= until) return answer ? failure("no answer came") : answer;
      std::this_thread::sleep_for(50ms);
    }
  }

  static inline std::string connection_;
};

TEST_F(BridgeLifetime, ManyLateAnswersWhileThePageAllocatesAndIsPolled) {
  ASSERT_FALSE(connection_.empty());
  // The page churns its heap all along, so its collector runs while answers are pending and after.
  auto churning = page().execute(R"JS(
    window.__lateAnswers = [];
    window.__churn = setInterval(() => {
      const junk = [];
      for (let i = 0; i < 50000; ++i) junk.push({i, s: String(i).repeat(3)});
      window.__kept = junk.slice(0, 100);
    }, 20);
    return true;
  )JS");
  ASSERT_TRUE(churning) << churning.error();

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    program_->fakes().set_answer(
        Provider::Gemini, FakeRoute::Models,
        FakeAnswer::held(FakeAnswer::json(
            200, {{"models", {{{"name", "models/imagen-3"}, {"supportedGenerationMethods", {"predict"}}}}}})));
    auto sent = page().execute(R"JS(
      const [connectionId, count] = arguments;
      for (let i = 0; i < count; ++i) {
        window.__DORV_SHELL__.invoke('image_models', {connectionId}).then(
          (ok) => window.__lateAnswers.push({ok}), (err) => window.__lateAnswers.push({err: String(err)}));
      }
      return true;
    )JS",
                               Json::array({connection_, kCommandsPerRound}));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(program_->fakes().wait_for_held(kCommandsPerRound, 20s)) << "the commands never reached the provider";
    poll_for(kHeld);
    program_->fakes().release_held();
    const int expected = (round + 1) * kCommandsPerRound;
    auto answered = page().wait_for("return window.__lateAnswers.length >= " + std::to_string(expected) + ";", 30s);
    ASSERT_TRUE(answered) << "the late answers never came: " << answered.error();
  }
  // The fault showed 10 to 20 seconds after the last answer: keep polling past that.
  poll_for(22s);

  auto answers = page().execute("clearInterval(window.__churn); return window.__lateAnswers;");
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), static_cast<std::size_t>(kRounds * kCommandsPerRound));
  for (const Json& answer : *answers) {
    EXPECT_TRUE(answer.contains("ok")) << "a late answer was not the list: " << answer;
  }
}

// Messages of 50 and 100 MB from the page, each read whole (the command it names does not exist,
// which is known only once the whole text was parsed), and the program answering a plain command
// after each. After such a message WebKit tears down a script engine in the program's own process
// from the main loop, releasing its shared pointers there: in the sanitizer build that went through
// the program's instrumented copy of the standard library's code once, whose type check stopped the
// program.
TEST_F(BridgeLifetime, MessagesOfAHundredMegabytesAreReadAndTheProgramAnswersOn) {
  for (const int megabytes : {50, 100}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    auto sent = page().execute(R"JS(
      const [megabytes] = arguments;
      window.__largeAnswer = undefined;
      // Sent once this script has returned: the program reads the message on its main thread, which
      // the driver's answer to this script goes through too.
      setTimeout(() => {
        window.__DORV_SHELL__.invoke('no_such_command', {text: 'x'.repeat(megabytes * 1024 * 1024)}).then(
          (ok) => { window.__largeAnswer = {ok}; }, (err) => { window.__largeAnswer = {err: String(err)}; });
      });
      return true;
    )JS",
                               Json::array({megabytes}));
    ASSERT_TRUE(sent) << sent.error() << "\n" << program_->log();
    auto answer = large_answer();
    ASSERT_TRUE(answer) << answer.error() << "\n" << program_->log();
    EXPECT_EQ(answer->value("err", ""), "Command no_such_command not found") << answer->dump();
    auto listed = invoke("list_connections", Json::object());
    ASSERT_TRUE(listed) << listed.error() << "\n" << program_->log();
    EXPECT_TRUE(listed->contains("ok") && (*listed)["ok"].is_array()) << listed->dump();
  }
}

}  // namespace
}  // namespace dorv::test
