// The conversations kept in the account and the release check in the real program, against the
// fake account service (which publishes 0.10.20), the fake model provider, the recording default
// browser and the session's real keyring: the Update button opens the download page, and after a
// pairing through the website the conversation is loaded once and saved once after a change.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/account_suite.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/session.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChatPath = "/api/desktop/chat";
constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kAnswer = "Bring a blanket and some fruit.";

std::vector<RecordedRequest> chat_requests(RealProgram& program, const std::string& method) {
  std::vector<RecordedRequest> found;
  for (auto& request : program.account().requests()) {
    if (request.method == method && request.path == kChatPath) found.push_back(request);
  }
  return found;
}

// Until the account service has had `count` requests of `method` for the conversation, a save's
// body read too, told by the fake as each request comes and again once its body is in.
bool wait_for_chat_requests(RealProgram& program, const std::string& method, std::size_t count) {
  return program.account().server().wait_until(
      [&](const std::vector<RecordedRequest>& requests) {
        return static_cast<std::size_t>(std::ranges::count_if(requests, [&](const RecordedRequest& request) {
                 return request.method == method && request.path == kChatPath &&
                        (method != "PUT" || !request.body.empty());
               })) >= count;
      },
      60s);
}

class CloudChats : public AccountSuite<CloudChats> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "cloud"; }
  static Status open(RealProgram& program) {
    forget_and_record("dorv-e2e-cloud-browser");
    FakeAccountService& account = program.account();
    account.set_answer("GET", "/api/release", FakeAnswer::json(200, {{"version", "0.10.20"}}));
    account.set_answer("GET", kChatPath, FakeAnswer::json(200, {{"others", Json::array()}, {"memory", ""}}));
    account.set_answer("PUT", kChatPath, FakeAnswer::json(200, {{"saved", true}}));
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", kModel}}}}}));
    program.fakes().set_answer(
        Provider::Groq, FakeRoute::Call,
        FakeAnswer::json(200, fake_call_answer(Provider::Groq, Json{{"answer", kAnswer}}.dump())));
    return start_with_key(program, "gsk_cloud_chats_0123456789");
  }
};

// The two tests run in this order on one program: the browser records the update page first.
TEST_F(CloudChats, TheUpdateButtonOpensTheDownloadPageForTheRunningVersion) {
  if (!recording_->browser.ready())
    GTEST_SKIP() << "needs the test session's own XDG folders (desktop-session.sh --fresh-xdg)";
  ASSERT_TRUE(press_button(page(), "Update"));
  const auto address = recording_->browser.wait_for_address();
  ASSERT_TRUE(address) << "the browser was never opened";
  EXPECT_EQ(*address, "https://account.dorv.app/download/?from=0.10.19");
}

TEST_F(CloudChats, AfterPairingTheConversationIsLoadedOnceAndSavedAfterAChange) {
  if (!has_session_bus()) GTEST_SKIP() << "needs the test session's keyring";
  ASSERT_DONE(open_account_tab(page()));
  ASSERT_TRUE(press_button(page(), "Connect to the website"));
  program_->account().confirm("Sam Rivera");
  // With a key connected, pairing brings the conversation up, and the account's copy is asked for.
  auto composer = page().wait_for_element(".composer textarea", 30s);
  ASSERT_TRUE(composer) << composer.error();
  ASSERT_TRUE(wait_for_chat_requests(*program_, "GET", 1)) << "the conversation was never loaded";
  EXPECT_EQ(chat_requests(*program_, "GET").front().target, kChatPath);
  EXPECT_TRUE(chat_requests(*program_, "PUT").empty());

  auto typed = type_request(page(), "Plan a picnic");
  ASSERT_TRUE(typed) << typed.error();
  auto answered = wait_for_message(page(), kAnswer);
  ASSERT_TRUE(answered) << answered.error();
  ASSERT_TRUE(wait_for_chat_requests(*program_, "PUT", 1)) << "the conversation was never saved";
  // Each change is saved once and loads nothing: the page's saves wait the same time after a
  // change, so a second save of the first change would come before the save of the next one.
  ASSERT_TRUE(type_request(page(), "And what to drink?")) << "the second request was not typed";
  ASSERT_TRUE(wait_for_chat_requests(*program_, "PUT", 2)) << "the second change was never saved";
  const auto saves = chat_requests(*program_, "PUT");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(chat_requests(*program_, "GET").size(), 1u);
  EXPECT_NE(saves[1].body.find("And what to drink?"), std::string::npos) << saves[1].body;

  auto thread = page().execute("return JSON.parse(localStorage.getItem('dorv.thread'));");
  ASSERT_TRUE(thread) << thread.error();
  const Json expected{{"id", *thread},
                      {"title", "Plan a picnic"},
                      {"messages", Json::array({{{"role", "user"}, {"text", "Plan a picnic"}},
                                                {{"role", "assistant"}, {"text", kAnswer}}})}};
  EXPECT_EQ(Json::parse(saves[0].body, nullptr, false), expected) << saves[0].body;
  EXPECT_EQ(saves[0].header("Authorization"), "Bearer " + std::string(FakeAccountService::kToken));
}

}  // namespace
}  // namespace dorv::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
