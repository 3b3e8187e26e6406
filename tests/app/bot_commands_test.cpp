// The bot commands through the whole program on the headless shell, against the fake Bot API of
// both services over HTTPS with the test authority, and the session's real Secret Service (read
// back with secret-tool): connecting and disconnecting, and the one-task gate while an `ask` runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/credential_store.h"
#include "support/fake_bot_api.h"
#include "support/fake_providers.h"
#include "support/session.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BotAnswer;
using test::BotService;
using test::FakeAnswer;

constexpr std::string_view kTelegramToken = "700100:AAF-telegram_test_token_01";
constexpr std::string_view kBaleToken = "700200:bale_test_token-0002_xyz";
constexpr std::string_view kBusy = "Stop the current task first";

std::vector<std::string> both_fakes_tls_names() {
  std::vector<std::string> names = test::FakeBotApi::tls_names();
  for (const std::string& name : test::FakeProviders::tls_names()) names.push_back(name);
  return names;
}

std::string utf16le(std::string_view ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string secret_tool_lookup(const std::string& id) {
  return test::run_shell("secret-tool lookup target '" + id + ".app.dorv.social' user '" + id + "' 2>/dev/null");
}

class BotCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    StartupOptions options = testing::with_data_dir(temp_.path());
    options.http = client_options();
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
  }

  void TearDown() override {
    // Nothing of this test stays in the session's keyring.
    for (const std::string& id : connected_) (void)store_->erase(id, credential_service::kSocial);
  }

  HttpClientOptions client_options() const {
    HttpClientOptions options = bots_.client_options();
    for (const std::string& mapping : providers_.client_options().connect_to) options.connect_to.push_back(mapping);
    return options;
  }

  // Connects a bot that getMe reports with `bot_id` and `username`; the new account's id.
  std::string connect(std::string_view service, std::string_view token, std::int64_t bot_id,
                      std::string_view username) {
    bots_.queue(service == "bale" ? BotService::Bale : BotService::Telegram, "getMe",
                BotAnswer::ok({{"id", bot_id}, {"is_bot", true}, {"username", username}}));
    auto answer = harness_->call("connect_social", {{"service", service}, {"token", token}});
    EXPECT_TRUE(answer.ok) << answer.value;
    if (!answer.ok || answer.value.empty()) return {};
    std::string id = answer.value.back()["id"];
    connected_.push_back(id);
    return id;
  }

  std::string accounts_file() { return read_file(temp_.path() / "social-accounts.json"); }

  // Every byte the program keeps in its data folder: the account file, the databases and their
  // journals.
  std::string data_folder_bytes() {
    std::string bytes;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
      if (entry.is_regular_file()) bytes += read_file(entry.path());
    }
    return bytes;
  }

  std::string events_text() {
    std::string text;
    for (const auto& [event, payload] : harness_->events()) text += event + payload.dump();
    return text;
  }

  test::TempFolder temp_{"dorv-bots"};
  test::TestTls tls_{both_fakes_tls_names()};
  test::FakeBotApi bots_{tls_};
  test::FakeProviders providers_{tls_};
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::unique_ptr<testing::HarnessApp> harness_;
  std::vector<std::string> connected_;
};

TEST_F(BotCommands, ConnectingKeepsTheTokenOnlyInTheSecretService) {
  EXPECT_EQ(harness_->call("social_accounts").value, Json::array());
  const std::string telegram = connect("telegram", std::string(" ") + std::string(kTelegramToken) + "\n", 7001, "news_bot");
  const std::string bale = connect("bale", kBaleToken, -42, "فروشگاه");
  ASSERT_FALSE(telegram.empty());
  ASSERT_FALSE(bale.empty());

  const auto requests = bots_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const struct {
    BotService service;
    std::string_view token;
  } sent[] = {{BotService::Telegram, kTelegramToken}, {BotService::Bale, kBaleToken}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].service, sent[i].service);
    EXPECT_EQ(requests[i].http_method, "POST");
    EXPECT_EQ(requests[i].token, sent[i].token);  // trimmed
    EXPECT_EQ(requests[i].method, "getMe");
    EXPECT_EQ(requests[i].body, "{}");
  }

  const std::string expected_file = R"([{"id":")" + telegram +
                                    R"(","service":"telegram","username":"news_bot","botId":7001},{"id":")" + bale +
                                    R"(","service":"bale","username":"فروشگاه","botId":-42}])";
  EXPECT_EQ(accounts_file(), expected_file);
  const auto listed = harness_->call("social_accounts");
  EXPECT_EQ(to_json_text(listed.value), expected_file);

  // The store holds each token as UTF-16LE text, as it holds every secret of the program.
  EXPECT_EQ(secret_tool_lookup(telegram), utf16le(kTelegramToken));
  EXPECT_EQ(secret_tool_lookup(bale), utf16le(kBaleToken));

  const std::string kept = data_folder_bytes() + listed.value.dump() + events_text();
  for (std::string_view token : {kTelegramToken, kBaleToken}) {
    for (const std::string& form : {std::string(token), utf16le(token), std::string(token.substr(7))}) {
      EXPECT_EQ(kept.find(form), std::string::npos) << token;
    }
  }

  auto rest = harness_->call("disconnect_social", {{"id", telegram}});
  ASSERT_TRUE(rest.ok) << rest.value;
  EXPECT_EQ(to_json_text(rest.value), R"([{"id":")" + bale + R"(","service":"bale","username":"فروشگاه","botId":-42}])");
  EXPECT_EQ(secret_tool_lookup(telegram), "");
  EXPECT_EQ(harness_->call("disconnect_social", {{"id", telegram}}).value, Json("Connect a bot first"));
  ASSERT_TRUE(harness_->call("disconnect_social", {{"id", bale}}).ok);
  EXPECT_EQ(accounts_file(), "[]");
  EXPECT_EQ(secret_tool_lookup(bale), "");
}

TEST_F(BotCommands, GatedCommandsWaitForARunningAsk) {
  const std::string id = connect("telegram", kTelegramToken, 7001, "news_bot");
  providers_.set_answer(Provider::Groq, test::FakeRoute::Models,
                        FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
  auto key = harness_->call("connect_key", {{"key", "gsk_bots0123456789abcdefWXYZ"}, {"nickname", ""}});
  ASSERT_TRUE(key.ok) << key.value;
  const std::string connection = key.value[0]["id"];
  providers_.set_answer(Provider::Groq, test::FakeRoute::Call, FakeAnswer::held());
  auto asked = harness_->call_async("ask", {{"taskId", "t"},
                                            {"text", "hello"},
                                            {"connectionId", connection},
                                            {"model", "llama-3.3-70b-versatile"},
                                            {"screen", false}});
  ASSERT_TRUE(harness_->run_until([&] { return providers_.wait_for_held(1, 10ms); }));

  const std::size_t before = bots_.requests().size();
  const struct {
    const char* command;
    Json args;
  } gated[] = {
      {"connect_social", {{"service", "bale"}, {"token", kBaleToken}}},
      {"disconnect_social", {{"id", id}}},
  };
  for (const auto& g : gated) EXPECT_EQ(harness_->call(g.command, g.args).value, Json(kBusy)) << g.command;
  EXPECT_EQ(bots_.requests().size(), before);
  // The list takes no gate.
  EXPECT_EQ(harness_->call("social_accounts").value.size(), 1u);

  providers_.release_held();
  ASSERT_TRUE(harness_->run_until([&] { return asked->has_value(); }));
  EXPECT_TRUE(harness_->call("disconnect_social", {{"id", id}}).ok);
  EXPECT_TRUE(harness_->call("remove_connection", {{"id", connection}}).ok);
}

}  // namespace
}  // namespace dorv
