// The conversations kept in the account, through the whole program on the headless shell: paired
// through the fake account service over HTTPS (the session's real Secret Service keeps the token),
// then every chat command against the same fake.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/account_vault_entry.h"
#include "common/message_json.h"
#include "harness.h"
#include "platform/credential_store.h"
#include "support/fake_account_service.h"
#include "support/repeated_text.h"
#include "support/result_printing.h"
#include "support/session.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::FakeAccountService;
using test::FakeAnswer;

constexpr std::string_view kChatPath = "/api/desktop/chat";
// 36 characters with hyphens, inside the accepted 8 to 64.
constexpr const char* kUuid = "3f2b8c1e-9a4d-4e7b-8c2a-5d6e7f809a1b";
constexpr const char* kSignIn = "Open Dorv account and sign in before starting a task.";

using test::repeated;

// Each test gets a fresh data folder, but the keyring belongs to the session and outlasts the
// test. The pairing entry is therefore erased both before and after, or a token left by one test
// would make the next start out paired.
class CloudChatCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    (void)AccountVaultEntry(*store_).erase();
    StartupOptions options = testing::with_data_dir(temp_.path() / "data");
    options.http = service_.client_options();
    // Accepts each address and opens nothing, so pairing starts no browser on the machine running
    // the tests.
    options.default_handler = [](std::string_view) { return Status{}; };
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
    // Each method answers with its own name, so the value a command returns also shows which
    // method it used.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
      service_.set_answer(method, std::string(kChatPath), FakeAnswer::json(200, {{"ok", method}}));
    }
  }
  // GoogleTest calls this even when SetUp skipped the test, so harness_ may still be null here and
  // store_ is checked. The program goes before the entry is erased, so it cannot write the token
  // back.
  void TearDown() override {
    harness_.reset();
    if (store_) (void)AccountVaultEntry(*store_).erase();
  }

  // Pairs the way the account tab does: start, the website confirms, a poll stores the token.
  void pair() {
    ASSERT_TRUE(call("account_start").ok);
    service_.confirm("Sam");
    ASSERT_TRUE(call("account_poll", {{"deviceCode", FakeAccountService::kDeviceCode}}).ok);
    ASSERT_EQ(call("account_status").value, Json({{"paired", true}}));
  }

  testing::HarnessAnswer call(const std::string& command, Json args = Json::object()) {
    return harness_->call(command, std::move(args));
  }

  // Pairing sends requests to the same fake, so only those for the chat path are kept, in order
  // and as copies. The path is compared without its query, which is why a load with an id is found
  // too.
  std::vector<test::RecordedRequest> chat_requests() const {
    std::vector<test::RecordedRequest> found;
    for (auto& request : service_.requests()) {
      if (request.path == kChatPath) found.push_back(request);
    }
    return found;
  }

  test::TempFolder temp_{"dorv-cloud-chat"};
  test::TestTls tls_{FakeAccountService::tls_names()};
  FakeAccountService service_{tls_};
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::unique_ptr<testing::HarnessApp> harness_;
};

TEST_F(CloudChatCommands, AMalformedIdIsRefusedBeforeAnythingIsSent) {
  pair();
  // The lengths sit just outside the accepted 8 to 64. The accented case has 8 characters in 9
  // bytes, so its length passes either way and only the letter is at fault; its literal is split
  // because the "f" would otherwise be read as part of the hex escape.
  const struct {
    const char* name;
    std::string id;
  } refused[] = {
      {"7 characters", "abcdefg"},
      {"65 characters", std::string(65, 'a')},
      {"an underscore", "abcd_efgh"},
      {"a space", "abcd efgh"},
      {"a non-ASCII letter",
       "abcd\xc3\xa9"
       "fgh"},
      {"empty", ""},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call("chat_load", {{"id", c.id}}).value, Json("Invalid conversation")) << c.name;
    EXPECT_EQ(call("chat_save", {{"id", c.id}, {"title", "t"}, {"messages", Json::array()}}).value,
              Json("Invalid conversation"))
        << c.name;
    EXPECT_EQ(call("chat_delete", {{"id", c.id}}).value, Json("Invalid conversation")) << c.name;
  }
  EXPECT_TRUE(chat_requests().empty());

  // The shortest and longest ids, and a UUID, go through.
  for (const std::string& id : {std::string(8, 'Z'), std::string(64, '9'), std::string(kUuid)}) {
    const auto loaded = call("chat_load", {{"id", id}});
    EXPECT_TRUE(loaded.ok) << id << loaded.value;
    // The id appears in the query as it is: letters, digits and hyphens need no escaping.
    EXPECT_EQ(chat_requests().back().target, "/api/desktop/chat?id=" + id);
  }
}

TEST_F(CloudChatCommands, SendsEachRequestAsTheServiceExpectsAndAnswersItsValueUnchanged) {
  pair();
  const std::string token = "Bearer " + std::string(FakeAccountService::kToken);

  // Without an id, or with null, the load asks for the service's default conversation.
  for (const Json& args : {Json::object(), Json{{"id", nullptr}}}) {
    EXPECT_EQ(call("chat_load", args).value, Json({{"ok", "GET"}})) << args;
    const auto sent = chat_requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, kChatPath);
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.header("Authorization"), token);
  }

  EXPECT_EQ(call("chat_delete", {{"id", kUuid}}).value, Json({{"ok", "DELETE"}}));
  EXPECT_EQ(chat_requests().back().method, "DELETE");
  EXPECT_EQ(chat_requests().back().body, std::string(R"({"id":")") + kUuid + "\"}");
  EXPECT_EQ(chat_requests().back().header("Authorization"), token);

  // 80 letters in 160 bytes. A title cut at 80 bytes would keep only 40 of them.
  const std::string persian_80 = repeated("\xd8\xb3", 80);
  const Json listed = Json::array({{{"role", "user"}, {"text", "hi"}}, {{"role", "assistant"}, {"text", "hello"}}});
  // Titles are cut to 80 characters, while messages pass through whatever their shape: list,
  // string or object. The 81st letter differs from the others, so the result shows that the last
  // one was dropped.
  const struct {
    const char* name;
    std::string title;
    Json messages;
    std::string sent_title;
  } saves[] = {
      {"100 characters cut to 80", std::string(100, 'T'), listed, std::string(80, 'T')},
      {"80 two-byte characters whole", persian_80, Json::array(), persian_80},
      {"81 two-byte characters cut by characters", persian_80 + "\xd8\xb4", Json("free text"), persian_80},
      {"messages as an object", "Plans", Json{{"kept", Json::array({1, 2})}}, "Plans"},
  };
  for (const auto& c : saves) {
    EXPECT_EQ(call("chat_save", {{"id", kUuid}, {"title", c.title}, {"messages", c.messages}}).value,
              Json({{"ok", "PUT"}}))
        << c.name;
    const auto sent = chat_requests().back();
    EXPECT_EQ(sent.method, "PUT") << c.name;
    EXPECT_EQ(sent.header("Authorization"), token) << c.name;
    EXPECT_EQ(sent.header("Content-Type"), "application/json") << c.name;
    const Json expected{{"id", kUuid}, {"title", c.sent_title}, {"messages", c.messages}};
    EXPECT_EQ(sent.body, expected.dump()) << c.name;
  }

  // The service's own refusal reaches the page as it wrote it.
  service_.queue("PUT", std::string(kChatPath), FakeAnswer::json(413, {{"error", "This conversation is too long."}}));
  // The queued refusal is used ahead of the standing 200 that SetUp set for PUT.
  EXPECT_EQ(call("chat_save", {{"id", kUuid}, {"title", "t"}, {"messages", listed}}).value,
            Json("This conversation is too long."));
}

// No test step pairs here and SetUp has erased the entry, so there is no token. The arguments are
// valid, which leaves the missing sign-in as the only reason to refuse.
TEST_F(CloudChatCommands, WithoutPairingNothingIsSent) {
  const Json calls[][2] = {
      {"chat_load", Json::object()},
      {"chat_load", {{"id", kUuid}}},
      {"chat_save", {{"id", kUuid}, {"title", "t"}, {"messages", Json::array()}}},
      {"chat_delete", {{"id", kUuid}}},
  };
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(call(command.get<std::string>(), args).value, Json(kSignIn)) << command;
  }
  // Messages nested deeper than any message may be are refused at their top, never copied.
  Json deep = Json::array();
  // Built from the inside out by moving each array into the next, so no level is ever copied.
  // Copying a finished value recurses once per level, and a million levels could exhaust the
  // stack.
  for (int level = 0; level < 1'000'000; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // Still unpaired, yet the answer is about depth and not about signing in: the depth check comes
  // first.
  EXPECT_EQ(call("chat_save", {{"id", kUuid}, {"title", "t"}, {"messages", std::move(deep)}}).value,
            Json(too_deep_message("chat_save")));
  // Checks the whole request list, not just the chat path, since nothing here should have
  // contacted the service.
  EXPECT_TRUE(service_.requests().empty());
  // A missing argument is the dispatcher's refusal, before the store is asked.
  EXPECT_FALSE(call("chat_save", {{"id", kUuid}, {"title", "t"}}).ok);
}

}  // namespace
}  // namespace dorv
