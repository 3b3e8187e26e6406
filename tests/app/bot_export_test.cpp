// `export_bot` through the whole program on the headless shell: a bot connected against the fake
// Bot API with its token in the session's real Secret Service (read back with secret-tool), an AI
// key connected against the fake providers, and a Downloads folder of the test process's own. What
// an export writes there, that no secret goes with it, the one-task gate, what a refused set-up or
// a write cut short leaves, and the exported worker answering a message under Debian's Python.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "bots/bot_package.h"
#include "common/strict_json.h"
#include "common/unicode_text.h"
#include "harness.h"
#include "platform/credential_store.h"
#include "platform/posix_file.h"
#include "studio_folders.h"
#include "support/bot_fakes.h"
#include "support/file_size_limit.h"
#include "support/process_exit.h"
#include "support/repeated_text.h"
#include "support/session.h"
#include "support/stored_bytes.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BotAnswer;
using test::BotService;
using test::FakeAnswer;

constexpr std::string_view kToken = "700100:AAF-export_test_token_01";
constexpr std::string_view kAiKey = "gsk_export0123456789abcdefWXYZ";
constexpr std::string_view kModel = "llama-3.3-70b-versatile";
constexpr std::string_view kCreated =
    "Package created; NOT deployed or running. Tokens are intentionally excluded. Open README-FA.html for "
    "local/server setup.";
const std::set<std::string> kPackageFiles = {"worker.py",    "config.json",  "README-FA.html", "Dockerfile",
                                             "compose.yaml", ".env.example", ".dockerignore",  ".gitignore"};

using test::read_file;
using test::utf16le;

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

Json shop_config() {
  return {{"name", "Sara's \"shop\""},
          {"knowledge", "Prices: C:\\list\\n is not a line break\nthis is\r\nand a tab\t."},
          {"welcome", "سلام! به فروشگاه خوش آمدید."},
          {"handoff", "با سارا تماس بگیرید: 021-555"},
          {"ownerId", "4242"},
          {"target", "-1001234"},
          {"post", "پیشنهاد امروز: «نان تازه»"},
          {"dailyUtc", "07:05"},
          {"aiProvider", "gemini"},
          {"aiModel", "gemini-2.5-flash"},
          {"allowPaid", false}};
}

class BotExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    // The Downloads folder is the process's; each test starts with it empty.
    for (const auto& entry : fs::directory_iterator(downloads())) fs::remove_all(entry.path());
    harness_ = std::make_unique<testing::HarnessApp>(folders_.options(fakes_.client_options(), nullptr));
    ASSERT_TRUE(harness_->start());
  }

  void TearDown() override {
    if (!account_.empty()) (void)store_->erase(account_, credential_service::kSocial);
    if (!connection_.empty()) (void)harness_->call("remove_connection", {{"id", connection_}});
  }

  // A bot that getMe reports with `bot_id`; its account id.
  std::string connect_bot(std::int64_t bot_id) {
    bots_.queue(BotService::Telegram, "getMe",
                BotAnswer::ok({{"id", bot_id}, {"is_bot", true}, {"username", "shop_bot"}}));
    auto answer = harness_->call("connect_social", {{"service", "telegram"}, {"token", kToken}});
    EXPECT_TRUE(answer.ok) << answer.value;
    if (answer.ok) account_ = answer.value.back()["id"];
    return account_;
  }

  // An AI key (Groq's, the one the fake providers answer for by default) in the Secret Service.
  std::string connect_ai_key() {
    providers_.set_answer(Provider::Groq, test::FakeRoute::Models,
                          FakeAnswer::json(200, {{"data", {{{"id", kModel}}}}}));
    auto key = harness_->call("connect_key", {{"key", kAiKey}, {"nickname", ""}});
    EXPECT_TRUE(key.ok) << key.value;
    if (key.ok) connection_ = key.value[0]["id"];
    return connection_;
  }

  testing::HarnessAnswer export_bot(const Json& config) {
    return harness_->call("export_bot", {{"id", account_}, {"config", config}});
  }

  static const fs::path& downloads() { return test::StudioFolders::downloads(); }

  test::StudioFolders folders_;
  test::BotFakes fakes_;
  test::FakeBotApi& bots_ = fakes_.bots;
  test::FakeProviders& providers_ = fakes_.providers;
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::unique_ptr<testing::HarnessApp> harness_;
  std::string account_;
  std::string connection_;
};

TEST_F(BotExportCommands, WritesOnePackageOfEightFilesWithNoSecretInIt) {
  ASSERT_FALSE(connect_bot(-42).empty());
  ASSERT_FALSE(connect_ai_key().empty());
  const std::size_t calls_before = bots_.requests().size();

  const auto answer = export_bot(shop_config());
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string text = answer.value.get<std::string>();
  const std::size_t line_break = text.find('\n');
  ASSERT_NE(line_break, std::string::npos) << text;
  EXPECT_EQ(text.substr(line_break + 1), kCreated);
  const fs::path folder = text.substr(0, line_break);
  ASSERT_EQ(entries_of(downloads()), std::set<std::string>{folder.filename().string()});
  EXPECT_EQ(folder.parent_path(), downloads());
  EXPECT_TRUE(folder.filename().string().starts_with("Dorv-Bot-"));
  EXPECT_EQ(folder.filename().string().size(), 17u);
  EXPECT_EQ(entries_of(folder), kPackageFiles);
  // No bot service was asked anything.
  EXPECT_EQ(bots_.requests().size(), calls_before);

  // The fixed files are the program's own, byte for byte; the worker script is its source file.
  for (const std::string& name : kPackageFiles) {
    if (name == "config.json") continue;
    EXPECT_EQ(read_file(folder / name), fixed_package_file(name).value_or("(none)")) << name;
  }
  EXPECT_EQ(read_file(folder / "worker.py"), read_file(fs::path(DORV_BOT_PACKAGE_SOURCES) / "worker.py"));

  // config.json holds the set-up as it was sent, and the bot's public identity.
  const std::string config_text = read_file(folder / "config.json");
  EXPECT_TRUE(config_text.ends_with("}")) << config_text;
  const auto config = parse_json_strict(config_text, DuplicateMembers::Refuse);
  ASSERT_TRUE(config) << config.error().detail;
  Json expected = shop_config();
  expected["service"] = "telegram";
  expected["username"] = "shop_bot";
  expected["botId"] = -42;
  EXPECT_EQ(SortedJson::parse(config_text), SortedJson::parse(expected.dump()));
  EXPECT_TRUE((*config)["allowPaid"].is_boolean());
  EXPECT_TRUE((*config)["botId"].is_number_integer());

  // Neither the bot's token (as the Secret Service holds it) nor the AI key is in any file.
  const std::string stored = test::run_shell("secret-tool lookup target '" + account_ + ".app.dorv.social' user '" +
                                             account_ + "' 2>/dev/null");
  ASSERT_EQ(stored, utf16le(kToken));
  std::string package;
  for (const std::string& name : kPackageFiles) package += read_file(folder / name);
  for (std::string_view secret : {kToken, kAiKey, std::string_view(kToken).substr(7)}) {
    EXPECT_EQ(package.find(secret), std::string::npos) << secret;
    EXPECT_EQ(package.find(utf16le(secret)), std::string::npos) << secret;
  }
  EXPECT_EQ(package.find(account_), std::string::npos);
}

TEST_F(BotExportCommands, WaitsForNoTaskAndARefusedSetUpWritesNothing) {
  ASSERT_FALSE(connect_bot(7001).empty());
  ASSERT_FALSE(connect_ai_key().empty());
  providers_.set_answer(Provider::Groq, test::FakeRoute::Call, FakeAnswer::held());
  auto asked = harness_->call_async(
      "ask", {{"taskId", "t"}, {"text", "hello"}, {"connectionId", connection_}, {"model", kModel}, {"screen", false}});
  ASSERT_TRUE(providers_.wait_for_held(1, 20s));
  EXPECT_EQ(export_bot(shop_config()).value, Json("Stop the current task first"));
  EXPECT_TRUE(entries_of(downloads()).empty());
  providers_.release_held();
  ASSERT_TRUE(harness_->run_until([&] { return asked->has_value(); }));

  Json late = shop_config();
  late["dailyUtc"] = "7:05";
  Json unpaid = shop_config();
  unpaid["aiProvider"] = "openrouter";
  Json twelve = shop_config();
  twelve["token"] = "";
  Json without_spending = shop_config();
  without_spending.erase("allowPaid");
  const struct {
    Json config;
    std::string refusal;
  } refused[] = {
      {late, "Schedule must be HH:MM in UTC"},
      {unpaid,
       "The independent worker requires explicit API spending permission for OpenRouter. Choose no AI or a "
       "billing-disabled Gemini account instead."},
      {twelve,
       "Invalid value for the key `config` of command `export_bot`: `config.token` is not a field this "
       "command takes."},
      {without_spending, "Invalid value for the key `config` of command `export_bot`: `config.allowPaid` is missing."},
  };
  for (const auto& r : refused) EXPECT_EQ(export_bot(r.config).value, Json(r.refusal)) << r.config;
  EXPECT_EQ(harness_->call("export_bot", {{"id", account_}}).value,
            Json("Command `export_bot` is missing the required key `config`."));
  EXPECT_TRUE(entries_of(downloads()).empty());
  // And with nothing running the same export goes through.
  EXPECT_TRUE(export_bot(shop_config()).ok);
}

TEST_F(BotExportCommands, AWriteCutShortLeavesNoFolder) {
  ASSERT_FALSE(connect_bot(7001).empty());
  // worker.py, the first file, fits; config.json, the second, stops part way as on a full disk.
  Json large = shop_config();
  large["knowledge"] = std::string(24'000, 'k');
  const std::size_t worker_size = fixed_package_file("worker.py").value_or("").size();
  testing::HarnessAnswer answer;
  {
    test::FileSizeLimit limit(worker_size + 1);
    ASSERT_TRUE(limit.in_force());
    answer = export_bot(large);
  }
  EXPECT_EQ(answer.value, Json("Cannot finish bot package; incomplete folder was not launched"));
  EXPECT_TRUE(entries_of(downloads()).empty());
}

// The worker script as the package's owner runs it: Debian's own Python, run from a copy of the
// exported folder with a .env beside it, against the fake Bot API. Python cannot be pointed at a
// loopback server by curl's connect-to, so tests/support/run_with_connect_to.py makes the same
// mapping for the worker's connections and SSL_CERT_FILE names the test authority; the script's
// addresses and its TLS host names stay the production ones.
class WorkerProcess {
 public:
  // With `clock`, the worker's clock stands at that many seconds since 1970.
  WorkerProcess(const fs::path& package, const HttpClientOptions& http, const fs::path& output,
                std::optional<std::int64_t> clock = std::nullopt) {
    std::vector<std::string> arguments = {"/usr/bin/python3", "-B", DORV_CONNECT_TO_RUNNER};
    if (clock) arguments.push_back("--clock=" + std::to_string(*clock));
    arguments.push_back((package / "worker.py").string());
    for (const std::string& mapping : http.connect_to) arguments.push_back(mapping);
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "PYTHONDONTWRITEBYTECODE=1",
                                            "SSL_CERT_FILE=" + http.ca_file.value_or("")};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, package.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WorkerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Ctrl+C, then its exit status; nothing when it has not ended within the limit.
  std::optional<int> interrupt(std::chrono::seconds limit) {
    ::kill(pid_, SIGINT);
    if (!test::wait_for_exit(pid_, limit)) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// The owner's copy of an exported package, with the token in .env as the set-up page says.
fs::path owners_copy(const testing::HarnessAnswer& exported, const test::TempFolder& copy) {
  const std::string text = exported.value.get<std::string>();
  const fs::path folder = text.substr(0, text.find('\n'));
  const fs::path package = copy.path() / folder.filename();
  fs::copy(folder, package, fs::copy_options::recursive);
  std::ofstream(package / ".env") << "BOT_TOKEN=\"" << kToken << "\"\nAI_API_KEY=\n";
  return package;
}

// The first sendMessage the fake Bot API receives after request `from`, waiting for it.
std::optional<test::BotRequest> first_send(test::FakeBotApi& bots, std::size_t from) {
  // The fake tells as each request comes, and again once its body is read.
  (void)bots.server().wait_until(
      [&](const std::vector<test::RecordedRequest>& recorded) {
        return std::any_of(recorded.begin() + static_cast<std::ptrdiff_t>(std::min(from, recorded.size())),
                           recorded.end(), [](const test::RecordedRequest& request) {
                             return request.path.ends_with("/sendMessage") && !request.body.empty();
                           });
      },
      60s);
  const auto requests = bots.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].method == "sendMessage") return requests[i];
  }
  return std::nullopt;
}

TEST_F(BotExportCommands, TheExportedPackageRunsAndAnswersAPrivateMessage) {
  ASSERT_FALSE(connect_bot(test::FakeBotApi::kDefaultBotId).empty());
  const auto answer = export_bot(shop_config());
  ASSERT_TRUE(answer.ok) << answer.value;
  test::TempFolder copy{"dorv-package-run"};
  const fs::path package = owners_copy(answer, copy);

  bots_.queue(BotService::Telegram, "getWebhookInfo", BotAnswer::ok({{"url", ""}}));
  const Json update = {{"update_id", 501},
                       {"message",
                        {{"message_id", 9},
                         {"text", "/start"},
                         {"chat", {{"id", 555}, {"type", "private"}}},
                         {"from", {{"id", 1001}, {"is_bot", false}, {"first_name", "Ali"}}}}}};
  bots_.queue(BotService::Telegram, "getUpdates", BotAnswer::ok(Json::array({update})));
  const std::size_t before = bots_.requests().size();

  const fs::path output = copy.path() / "worker-output.txt";
  WorkerProcess worker(package, bots_.client_options(), output);
  ASSERT_TRUE(worker.started());
  const std::optional<test::BotRequest> sent = first_send(bots_, before);
  const std::optional<int> status = worker.interrupt(30s);
  const std::string printed = read_file(output);
  ASSERT_TRUE(sent) << printed;
  EXPECT_EQ(sent->service, BotService::Telegram);
  EXPECT_EQ(sent->token, kToken);
  ASSERT_TRUE(sent->json) << sent->body;
  const Json& chat = (*sent->json)["chat_id"];
  EXPECT_TRUE(chat == 555 || chat == "555") << chat;
  EXPECT_EQ((*sent->json)["text"], shop_config()["welcome"]);

  const auto requests = bots_.requests();
  std::vector<std::string> first_methods;
  for (std::size_t i = before; i < requests.size() && first_methods.size() < 3; ++i) {
    first_methods.push_back(requests[i].method);
  }
  EXPECT_EQ(first_methods, (std::vector<std::string>{"getMe", "getWebhookInfo", "getUpdates"}));
  EXPECT_EQ(status, 0) << printed;
  EXPECT_TRUE(printed.starts_with("Dorv worker running. No desktop supervision required. Ctrl+C stops it.\n"))
      << printed;
  EXPECT_TRUE(printed.ends_with("Stopped.\n")) << printed;
  EXPECT_EQ(printed.find(kToken), std::string::npos);
  // The worker kept its state where the package's ignore files keep it out of an image and a repository.
  EXPECT_TRUE(fs::exists(package / "state" / "worker.sqlite"));
}

// What the owner approves is what is posted: the longest daily post the page's counter and the
// export take, 4,096 characters (Persian letters two bytes each, emoji four, line breaks), reaches
// the Bot API from the exported worker exactly as it was approved.
TEST_F(BotExportCommands, TheExportedWorkerPostsTheApprovedDailyPostWhole) {
  ASSERT_FALSE(connect_bot(test::FakeBotApi::kDefaultBotId).empty());
  Json config = shop_config();
  const std::string post = test::repeated("ش", 2048) + test::repeated("😀", 1024) + test::repeated("tea\n", 256);
  ASSERT_EQ(count_characters(post), 4096u);
  config["post"] = post;
  config["target"] = "@shop_channel";
  config["dailyUtc"] = "09:00";
  const auto answer = export_bot(config);
  ASSERT_TRUE(answer.ok) << answer.value;
  test::TempFolder copy{"dorv-package-post"};
  const fs::path package = owners_copy(answer, copy);

  bots_.queue(BotService::Telegram, "getWebhookInfo", BotAnswer::ok({{"url", ""}}));
  const std::size_t before = bots_.requests().size();
  const fs::path output = copy.path() / "worker-output.txt";
  constexpr std::int64_t kNineUtc = 1'797'411'600;  // 2026-12-16 09:00:00 UTC
  WorkerProcess worker(package, bots_.client_options(), output, kNineUtc);
  ASSERT_TRUE(worker.started());
  const std::optional<test::BotRequest> sent = first_send(bots_, before);
  const std::optional<int> status = worker.interrupt(30s);
  const std::string printed = read_file(output);
  ASSERT_TRUE(sent) << printed;
  ASSERT_TRUE(sent->json) << sent->body;
  EXPECT_EQ((*sent->json)["chat_id"], "@shop_channel");
  const std::string text = (*sent->json)["text"].get<std::string>();
  EXPECT_EQ(count_characters(text), 4096u);
  // Compared whole, without printing 12 KB of letters when it differs.
  EXPECT_TRUE(text == post) << "the sent text is not the approved post";
  EXPECT_EQ(status, 0) << printed;
}

}  // namespace
}  // namespace dorv
