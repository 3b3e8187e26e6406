// The bot commands through the whole program on the headless shell, against the fake Bot API of
// both services over HTTPS with the test authority, and the session's real Secret Service (read
// back with secret-tool): connecting and disconnecting, finding chats, checking a target, setting
// the profile, the response limit (also the memory of a harness process that meets an endless
// answer), and the one-task gate while an `ask` runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/uuid.h"
#include "harness.h"
#include "platform/credential_store.h"
#include "support/bot_fakes.h"
#include "support/harness_process.h"
#include "support/session.h"
#include "support/stored_bytes.h"
#include "support/temp_folder.h"
#include "vault/data_folder_id.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BotAnswer;
using test::BotService;
using test::FakeAnswer;
using test::read_file;
using test::utf16le;

constexpr std::string_view kTelegramToken = "700100:AAF-telegram_test_token_01";
constexpr std::string_view kBaleToken = "700200:bale_test_token-0002_xyz";
constexpr std::string_view kBusy = "Stop the current task first";
constexpr std::string_view kTooLarge = "Response too large";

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

  HttpClientOptions client_options() const { return fakes_.client_options(); }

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
  test::BotFakes fakes_;
  test::FakeBotApi& bots_ = fakes_.bots;
  test::FakeProviders& providers_ = fakes_.providers;
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::unique_ptr<testing::HarnessApp> harness_;
  std::vector<std::string> connected_;
};

TEST_F(BotCommands, ConnectingKeepsTheTokenOnlyInTheSecretService) {
  EXPECT_EQ(harness_->call("social_accounts").value, Json::array());
  const std::string telegram =
      connect("telegram", std::string(" ") + std::string(kTelegramToken) + "\n", 7001, "news_bot");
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
  EXPECT_EQ(to_json_text(rest.value),
            R"([{"id":")" + bale + R"(","service":"bale","username":"فروشگاه","botId":-42}])");
  EXPECT_EQ(secret_tool_lookup(telegram), "");
  EXPECT_EQ(harness_->call("disconnect_social", {{"id", telegram}}).value, Json("Connect a bot first"));
  ASSERT_TRUE(harness_->call("disconnect_social", {{"id", bale}}).ok);
  EXPECT_EQ(accounts_file(), "[]");
  EXPECT_EQ(secret_tool_lookup(bale), "");
}

TEST_F(BotCommands, DiscoveryListsEachChatOfAMessageOnceInOrder) {
  const std::string id = connect("telegram", kTelegramToken, 7001, "news_bot");
  const Json updates = Json::parse(R"([
    {"update_id":1,"message":{"chat":{"id":10,"type":"private","first_name":"Sara","title":"Sara and me"}}},
    {"update_id":2,"message":{"chat":{"id":-200,"type":"group","title":""}}},
    {"update_id":3,"message":{"chat":{"id":10,"type":"private","first_name":"Sara again"}}},
    {"update_id":4,"channel_post":{"chat":{"id":-300,"type":"channel","title":"Posts"}}},
    {"update_id":5,"message":{"chat":{"id":11,"first_name":"Ali"}}},
    {"update_id":6,"message":{"chat":{"id":12,"type":"private","first_name":null}}},
    {"update_id":7,"message":{"chat":{"id":1.5,"type":"private"}}},
    {"update_id":8,"message":{"chat":{"id":"13","type":"private"}}},
    {"update_id":9,"message":{"chat":{"id":9223372036854775808,"type":"private"}}},
    {"update_id":10,"message":{"text":"no chat"}},
    {"update_id":11,"edited_message":{"chat":{"id":14,"type":"private"}}}
  ])");
  bots_.queue(BotService::Telegram, "getUpdates", BotAnswer::ok(updates));
  auto chats = harness_->call("discover_bot_chats", {{"id", id}});
  ASSERT_TRUE(chats.ok) << chats.value;
  EXPECT_EQ(chats.value.dump(), R"([{"id":10,"name":"Sara and me","type":"private"},)"
                                R"({"id":-200,"name":"","type":"group"},)"
                                R"({"id":11,"name":"Ali","type":null},)"
                                R"({"id":12,"name":"Chat","type":"private"}])");
  const auto sent = bots_.requests().back();
  EXPECT_EQ(sent.method, "getUpdates");
  EXPECT_EQ(sent.body, R"({"limit":50,"timeout":0})");

  for (const Json& result : {Json(nullptr), Json::object(), Json("x")}) {
    bots_.queue(BotService::Telegram, "getUpdates", BotAnswer::ok(result));
    EXPECT_EQ(harness_->call("discover_bot_chats", {{"id", id}}).value, Json::array()) << result;
  }
  EXPECT_EQ(harness_->call("discover_bot_chats", {{"id", "nobody"}}).value, Json("Connect a bot first"));
}

TEST_F(BotCommands, TheTargetCheckAsksForTheChatThenForTheBotsOwnMembership) {
  const std::string id = connect("bale", kBaleToken, 7002, "shop_bot");
  bots_.queue(BotService::Bale, "getChat", BotAnswer::ok({{"id", -100123}, {"title", "News"}, {"type", "channel"}}));
  bots_.queue(BotService::Bale, "getChatMember",
              BotAnswer::ok({{"status", "administrator"}, {"can_delete_messages", true}}));
  auto report = harness_->call("check_social_target", {{"id", id}, {"target", "@news_1"}});
  ASSERT_TRUE(report.ok) << report.value;
  EXPECT_EQ(
      report.value.dump(),
      R"({"canDelete":true,"canPost":null,"id":-100123,"status":"administrator","title":"News","type":"channel"})");
  auto requests = bots_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "getChat");
  EXPECT_EQ(requests[1].body, R"({"chat_id":"@news_1"})");
  EXPECT_EQ(requests[2].method, "getChatMember");
  EXPECT_EQ(requests[2].body, R"({"chat_id":"@news_1","user_id":7002})");

  // A refused getChat ends the check there.
  bots_.queue(BotService::Bale, "getChat", FakeAnswer::json(400, {{"ok", false}, {"description", "chat not found"}}));
  EXPECT_EQ(harness_->call("check_social_target", {{"id", id}, {"target", "-100999"}}).value,
            Json("Service returned HTTP 400. Check token, permissions and quota. Raw response is withheld to protect "
                 "secrets."));
  EXPECT_EQ(bots_.requests().size(), 4u);
  EXPECT_EQ(bots_.requests().back().method, "getChat");

  const std::string rule = "Use a chat ID or @channel username";
  const struct {
    std::string target;
    bool accepted;
  } targets[] = {{"12345", true},    {"-100123", true}, {std::string(100, '9'), true},
                 {"@a_b-c", true},   {"", false},       {"a b", false},
                 {"@news.x", false}, {"a/b", false},    {std::string(101, '9'), false},
                 {"@ناشر", false}};
  for (const auto& t : targets) {
    const std::size_t before = bots_.requests().size();
    auto answer = harness_->call("check_social_target", {{"id", id}, {"target", t.target}});
    EXPECT_EQ(answer.ok, t.accepted) << t.target << ": " << answer.value;
    if (!t.accepted) {
      EXPECT_EQ(answer.value, Json(rule)) << t.target;
    }
    EXPECT_EQ(bots_.requests().size(), before + (t.accepted ? 2 : 0)) << t.target;
  }
  // The account is looked up first.
  EXPECT_EQ(harness_->call("check_social_target", {{"id", "nobody"}, {"target", "a b"}}).value,
            Json("Connect a bot first"));
}

TEST_F(BotCommands, TheProfileAnswerSaysHowFarTheThreeCallsGot) {
  const std::string id = connect("telegram", kTelegramToken, 7001, "news_bot");
  const std::string bale = connect("bale", kBaleToken, 7002, "shop_bot");
  const std::string done =
      "Bot name, description and command menu updated. Automatic replies require the exported worker to be running.";
  const std::string limits = "Name: 1\u201364 characters; description: up to 512";
  const std::string persian64 = [] {
    std::string name;
    for (int i = 0; i < 64; ++i) name += "ب";
    return name;
  }();
  const struct {
    const char* what;
    std::string account, name, description;
    std::vector<std::pair<std::string, BotAnswer>> answers;
    std::string answer;
    std::vector<std::string> methods;
  } cases[] = {
      {"all three", id, " Café bot", "", {}, done, {"setMyName", "setMyDescription", "setMyCommands"}},
      {"64 characters of another script",
       id,
       persian64,
       std::string(512, 'd'),
       {},
       done,
       {"setMyName", "setMyDescription", "setMyCommands"}},
      {"the name refused",
       id,
       "n",
       "d",
       {{"setMyName", FakeAnswer::json(401, {{"ok", false}})}},
       "Service returned HTTP 401. Check token, permissions and quota. Raw response is withheld to protect secrets.",
       {"setMyName"}},
      {"the description rejected",
       id,
       "n",
       "d",
       {{"setMyDescription", FakeAnswer::json(200, {{"ok", false}, {"description", "too long"}})}},
       "Name updated; description not confirmed. telegram rejected setMyDescription. Check permissions and required "
       "fields; no automatic retry.",
       {"setMyName", "setMyDescription"}},
      {"the menu refused",
       id,
       "n",
       "d",
       {{"setMyCommands", FakeAnswer::json(403, {{"ok", false}})}},
       "Name and description updated; command menu not confirmed. Service returned HTTP 403. Check token, "
       "permissions and quota. Raw response is withheld to protect secrets.",
       {"setMyName", "setMyDescription", "setMyCommands"}},
      {"65 characters", id, persian64 + "ب", "", {}, limits, {}},
      {"a blank name", id, " \t ", "", {}, limits, {}},
      {"513 in the description", id, "n", std::string(513, 'd'), {}, limits, {}},
      {"a Bale bot, before the limits",
       bale,
       "",
       "",
       {},
       "Bale profile editing uses its BotFather interface; publishing and worker export are available here.",
       {}},
      {"no such account", "nobody", "n", "d", {}, "Connect a bot first", {}},
  };
  for (const auto& c : cases) {
    for (const auto& [method, answer] : c.answers) bots_.queue(BotService::Telegram, method, answer);
    const std::size_t before = bots_.requests().size();
    auto answer =
        harness_->call("configure_bot", {{"id", c.account}, {"name", c.name}, {"description", c.description}});
    EXPECT_EQ(answer.value, Json(c.answer)) << c.what;
    EXPECT_EQ(answer.ok, c.answer == done) << c.what;
    std::vector<std::string> methods;
    const auto requests = bots_.requests();
    for (std::size_t i = before; i < requests.size(); ++i) methods.push_back(requests[i].method);
    EXPECT_EQ(methods, c.methods) << c.what;
  }
  // The bodies of the first case, exactly: the name untrimmed, the empty description, the menu.
  const auto requests = bots_.requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[2].body, R"({"name":" Café bot"})");
  EXPECT_EQ(requests[3].body, R"({"description":""})");
  EXPECT_EQ(requests[4].body, R"({"commands":[{"command":"start","description":"Welcome and help"},)"
                              R"({"command":"ask","description":"Ask the business assistant"},)"
                              R"({"command":"pause","description":"Owner: pause replies and scheduled posts"},)"
                              R"({"command":"resume","description":"Owner: resume"}]})");
}

TEST_F(BotCommands, AnAnswerPastTheLimitEndsWithTheSizeMessage) {
  const std::string id = connect("telegram", kTelegramToken, 7001, "news_bot");
  for (const BotAnswer& answer : {BotAnswer::declared_then_stall(30'000'001), BotAnswer::endless()}) {
    bots_.queue(BotService::Telegram, "getUpdates", answer);
    // The size message, not a time-out's: the limit ended the read.
    EXPECT_EQ(harness_->call("discover_bot_chats", {{"id", id}}).value, Json(kTooLarge));
  }
  // The gate went back with each failure.
  EXPECT_TRUE(harness_->call("discover_bot_chats", {{"id", id}}).ok);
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
  // The ask runs on a worker of its own; the page's loop need not turn for it to reach the fake.
  ASSERT_TRUE(providers_.wait_for_held(1, 20s));

  const std::size_t before = bots_.requests().size();
  const struct {
    const char* command;
    Json args;
  } gated[] = {
      {"connect_social", {{"service", "bale"}, {"token", kBaleToken}}},
      {"disconnect_social", {{"id", id}}},
      {"discover_bot_chats", {{"id", id}}},
      {"configure_bot", {{"id", id}, {"name", "n"}, {"description", "d"}}},
  };
  for (const auto& g : gated) EXPECT_EQ(harness_->call(g.command, g.args).value, Json(kBusy)) << g.command;
  EXPECT_EQ(bots_.requests().size(), before);
  // The list and the target check take no gate.
  EXPECT_EQ(harness_->call("social_accounts").value.size(), 1u);
  EXPECT_TRUE(harness_->call("check_social_target", {{"id", id}, {"target", "@news"}}).ok);

  providers_.release_held();
  ASSERT_TRUE(harness_->run_until([&] { return asked->has_value(); }));
  EXPECT_TRUE(harness_->call("disconnect_social", {{"id", id}}).ok);
  EXPECT_TRUE(harness_->call("remove_connection", {{"id", connection}}).ok);
}

// Another data folder on the same keyring, served by a harness process of its own (a second copy
// of the program); `environment` adds to or replaces the test's own variables.
class OtherFolder {
 public:
  OtherFolder(const fs::path& data, const HttpClientOptions& http, const std::vector<std::string>& environment = {})
      : process_(test::harness_arguments(DORV_HARNESS_PATH, data.string(), http), environment) {}

  bool running() const { return process_.running(); }
  // The command's answer line: {"id", "ok"} or {"id", "err"}; null when none came.
  Json call(const std::string& command, const Json& args) {
    const int id = next_++;
    process_.send({{"id", id}, {"cmd", command}, {"args", args}});
    return process_.answer(id).value_or(Json());
  }

 private:
  test::HarnessProcess process_;
  int next_ = 1;
};

std::string secret_tool_attributes(const std::string& id) {
  return test::run_shell("secret-tool search --all target '" + id + ".app.dorv.social' user '" + id + "' 2>&1");
}

// Two data folders on one keyring connect and disconnect bots in turn, each way round; neither
// folder's clean-up of leftover tokens takes the other's tokens, nor a token an older build stored
// without a folder stamp. Before stamps, connecting in one folder made the other's bots answer
// "Reconnect this bot".
TEST_F(BotCommands, TwoDataFoldersOnOneKeyringKeepEachOthersTokens) {
  test::TempFolder other_temp{"dorv-bots-other"};
  OtherFolder other(other_temp.path(), client_options());
  ASSERT_TRUE(other.running());
  // An unlisted token, as a build before stamps left it (and as it is stored: UTF-16LE).
  const std::string older = random_uuid_v4();
  connected_.push_back(older);
  ASSERT_TRUE(make_secret_service_store()->write(older, credential_service::kSocial, utf16le(kBaleToken)));

  auto other_connect = [&](std::int64_t bot_id) {
    bots_.queue(BotService::Bale, "getMe", BotAnswer::ok({{"id", bot_id}, {"is_bot", true}, {"username", "b"}}));
    Json answer = other.call("connect_social", {{"service", "bale"}, {"token", kBaleToken}});
    EXPECT_TRUE(answer.contains("ok")) << answer;
    if (!answer.contains("ok")) return std::string();
    std::string id = answer["ok"].back()["id"];
    connected_.push_back(id);
    return id;
  };
  // Each bot still works in its own folder: its token is found.
  auto works_here = [&](const std::string& id) { return harness_->call("discover_bot_chats", {{"id", id}}).ok; };
  auto works_there = [&](const std::string& id) {
    return other.call("discover_bot_chats", {{"id", id}}).contains("ok");
  };

  // This folder acts after the other, then the other after this one.
  const std::string here_first = connect("telegram", kTelegramToken, 7001, "news_bot");
  const std::string there_first = other_connect(42);
  ASSERT_FALSE(there_first.empty());
  EXPECT_TRUE(works_here(here_first));
  const std::string here_second = connect("telegram", kTelegramToken, 7002, "second_bot");
  EXPECT_TRUE(works_there(there_first)) << "a connect here took the other folder's token";
  const std::string there_second = other_connect(43);
  EXPECT_TRUE(works_here(here_first));
  EXPECT_TRUE(works_here(here_second));

  ASSERT_TRUE(harness_->call("disconnect_social", {{"id", here_first}}).ok);
  EXPECT_TRUE(works_there(there_first)) << "a disconnect here took the other folder's token";
  EXPECT_TRUE(works_there(there_second));
  ASSERT_TRUE(other.call("disconnect_social", {{"id", there_first}}).contains("ok"));
  EXPECT_TRUE(works_here(here_second)) << "a disconnect there took this folder's token";
  EXPECT_EQ(secret_tool_lookup(older), utf16le(kBaleToken)) << "an older build's token is no folder's leftover";

  // Each token carries its own folder's stamp, the id kept in that folder.
  const struct {
    const std::string& id;
    fs::path folder;
  } stamped[] = {{here_second, temp_.path()}, {there_second, other_temp.path()}};
  for (const auto& [id, folder] : stamped) {
    const std::string stamp = read_file(folder / "data-folder-id");
    ASSERT_EQ(stamp.size(), 36u);
    EXPECT_NE(secret_tool_attributes(id).find("attribute.folder = " + stamp + "\n"), std::string::npos) << id;
  }
  EXPECT_EQ(secret_tool_attributes(older).find("attribute.folder"), std::string::npos);
}

// Two data folders on one keyring, each with a listed bot and a token that a process killed mid
// connect (or mid disconnect) left unlisted, and a token an older build stored without a stamp.
// Starting the program on one folder sweeps that folder's leftover; the other folder's stays until
// the program starts there.
TEST(BotTokenSweep, EachStartRemovesItsOwnFoldersLeftoverTokensOnly) {
  SKIP_WITHOUT_SESSION_BUS();
  struct Folder {
    test::TempFolder temp{"dorv-bots-sweep"};
    std::string listed = random_uuid_v4();
    std::string leftover = random_uuid_v4();
  } a, b;
  const std::string older = random_uuid_v4();
  std::unique_ptr<CredentialStore> any_folder = make_secret_service_store();  // as a build before stamps
  auto has = [&](const std::string& id) { return any_folder->open(id, credential_service::kSocial).has_value(); };
  for (Folder* folder : {&a, &b}) {
    const auto id = data_folder_id(folder->temp.path());
    ASSERT_TRUE(id.has_value());
    auto store = make_secret_service_store(*id);
    for (const std::string& entry : {folder->listed, folder->leftover}) {
      ASSERT_TRUE(store->write(entry, credential_service::kSocial, utf16le(kTelegramToken)));
    }
    std::ofstream(folder->temp.path() / "social-accounts.json")
        << R"([{"id":")" + folder->listed + R"(","service":"telegram","username":"news_bot","botId":7001}])";
  }
  ASSERT_TRUE(any_folder->write(older, credential_service::kSocial, utf16le(kBaleToken)));

  const struct {
    Folder& starting;
    Folder& other;
  } starts[] = {{a, b}, {b, a}};
  for (const auto& [starting, other] : starts) {
    OtherFolder program(starting.temp.path(), HttpClientOptions{});
    ASSERT_TRUE(program.running());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (has(starting.leftover) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(has(starting.leftover)) << "the start left its own folder's leftover token";
    EXPECT_TRUE(has(starting.listed));
    EXPECT_TRUE(has(other.listed));
    if (&starting == &a) {
      EXPECT_TRUE(has(b.leftover)) << "a start took another folder's token";
    }
    EXPECT_TRUE(has(older)) << "an older build's token is no folder's leftover";
    EXPECT_TRUE(program.call("social_accounts", Json::object()).contains("ok"));
  }
  for (const std::string& entry : {a.listed, a.leftover, b.listed, b.leftover, older}) {
    (void)any_folder->erase(entry, credential_service::kSocial);
  }
}

// A bot an older build connected has an unstamped token: it is found, used, and removed on disconnect.
TEST_F(BotCommands, ABotAnOlderBuildConnectedKeepsWorkingAndDisconnects) {
  const std::string id = random_uuid_v4();
  connected_.push_back(id);
  ASSERT_TRUE(make_secret_service_store()->write(id, credential_service::kSocial, utf16le(kTelegramToken)));
  std::ofstream(temp_.path() / "social-accounts.json")
      << R"([{"id":")" + id + R"(","service":"telegram","username":"old_bot","botId":9001}])";

  ASSERT_TRUE(harness_->call("discover_bot_chats", {{"id", id}}).ok);
  EXPECT_EQ(bots_.requests().back().token, kTelegramToken);
  connect("bale", kBaleToken, 42, "shop_bot");  // this folder's clean-up runs, and the token stays
  EXPECT_EQ(secret_tool_lookup(id), utf16le(kTelegramToken));
  ASSERT_TRUE(harness_->call("disconnect_social", {{"id", id}}).ok);
  EXPECT_EQ(secret_tool_lookup(id), "");
}

// With the Secret Service out of reach, a disconnect changes nothing and says so, as often as it is
// tried; once the store is back, the same disconnect goes through. (The unreachable store is a
// second harness process on the same data folder whose session bus address leads nowhere.)
TEST_F(BotCommands, ADisconnectWithTheStoreOutOfReachChangesNothing) {
  const std::string id = connect("telegram", kTelegramToken, 7001, "news_bot");
  const std::string listed = accounts_file();
  {
    OtherFolder cut_off(temp_.path(), client_options(),
                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temp_.path() / "no-bus").string()});
    ASSERT_TRUE(cut_off.running());
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      EXPECT_EQ(cut_off.call("disconnect_social", {{"id", id}}),
                Json({{"id", attempt}, {"err", "Credential vault unavailable"}}));
      EXPECT_EQ(accounts_file(), listed);
      EXPECT_EQ(secret_tool_lookup(id), utf16le(kTelegramToken));
    }
  }
  auto rest = harness_->call("disconnect_social", {{"id", id}});
  ASSERT_TRUE(rest.ok) << rest.value;
  EXPECT_EQ(rest.value, Json::array());
  EXPECT_EQ(secret_tool_lookup(id), "");
}

// The harness as a process of its own, whose peak memory is read when an endless answer has been
// refused: the body is dropped at the limit, never read on.
TEST(BotResponseLimit, AnEndlessAnswerLeavesTheProgramsMemoryBounded) {
  SKIP_WITHOUT_SESSION_BUS();
  test::TempFolder temp{"dorv-bots-memory"};
  test::TestTls tls{test::FakeBotApi::tls_names()};
  test::FakeBotApi bots{tls};
  test::HarnessProcess harness(
      test::harness_arguments(DORV_HARNESS_PATH, (temp.path() / "data").string(), bots.client_options()), {});
  ASSERT_TRUE(harness.running());
  harness.send({{"id", 1}, {"cmd", "connect_social"}, {"args", {{"service", "telegram"}, {"token", kTelegramToken}}}});
  auto connected = harness.answer(1);
  ASSERT_TRUE(connected && connected->contains("ok")) << (connected ? connected->dump() : "no answer");
  const std::string id = (*connected)["ok"][0]["id"];
  std::unique_ptr<CredentialStore> store = make_secret_service_store();

  const long before_kib = test::peak_memory_kib(harness.pid());
  bots.queue(BotService::Telegram, "getUpdates", BotAnswer::endless());
  harness.send({{"id", 2}, {"cmd", "discover_bot_chats"}, {"args", {{"id", id}}}});
  auto refused = harness.answer(2);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, Json({{"id", 2}, {"err", kTooLarge}}));

  // The body grows to the limit's 30 MB and goes (a sanitizer's quarantine keeps its earlier,
  // smaller buffers a while); an answer read on would take gigabytes.
  const long growth_kib = test::peak_memory_kib(harness.pid()) - before_kib;
  ASSERT_GT(before_kib, 0);
  EXPECT_LT(growth_kib, 256 * 1024) << "from " << before_kib << " KiB";

  harness.send({{"id", 3}, {"cmd", "disconnect_social"}, {"args", {{"id", id}}}});
  EXPECT_TRUE(harness.answer(3).has_value());
  (void)store->erase(id, credential_service::kSocial);
}

}  // namespace
}  // namespace dorv
