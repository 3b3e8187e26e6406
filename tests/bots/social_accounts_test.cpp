// Connected bots: the account file's strict reader and exact writer, its rewrite that never leaves a
// torn file (a write failing halfway through the real file system's size limit, and a writer
// killed at random moments), and connecting and disconnecting against the fake Bot API with an
// in-memory credential store.
#include "bots/social_accounts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_file.h"
#include "support/fake_bot_api.h"
#include "support/memory_credential_store.h"
#include "support/result_printing.h"
#include "support/temp_folder.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BotAnswer;
using test::BotService;
using test::CredentialOperation;
using test::FakeAnswer;

// The reader gives this one message for whatever is wrong with the file's content; a file that
// cannot be read at all has another.
constexpr std::string_view kInvalidMetadata = "Invalid social account metadata";
// 34 bytes with a colon, hyphens and underscores, so inside the limits of 20 to 256 and made of
// characters the token check lets through.
constexpr std::string_view kBotToken = "123456789:AAH-test_token_value_xyz";

// The fields are given by position: id, service, username, bot ID. A change to their order in
// Account would have to be made here too.
const Account kNews{"0b6a3f52-1c2d-4e5f-8a9b-0c1d2e3f4a5b", "telegram", "news_bot", 7001};
// A name outside ASCII and a negative bot ID, so that writer and reader are tried on both.
const Account kShop{"1c7b4063-2d3e-4f60-9bac-1d2e3f4a5b6c", "bale", "فروشگاه", -42};

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// alike here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes straight into the file, around the code under test, to set up contents that code would
// not write itself. The temporary stream closes at the end of the statement.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The process may write no regular file past `bytes` while this lives (the write fails with
// EFBIG instead of raising SIGXFSZ): a disk that fills up halfway through a write.
class FileSizeLimit {
 public:
  // The old limit is saved before it is changed. The signal is ignored before the new limit takes
  // effect, because its default action would end the process at the first write that is too long.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Lowers the soft limit alone. The hard limit stays where it was, so the destructor can raise
    // the soft one again without special rights.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Undoes the two changes in reverse. Lifting the limit first means that no write can meet the
  // low limit once the signal has its old effect back.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST(SocialAccountFile, IsWrittenCompactWithItsKeysInOrder) {
  // An empty list is written as an empty array, not as an empty file, which the reader refuses.
  EXPECT_EQ(write_social_account_json({}), "[]");
  // A quote, a backslash and a line feed need escaping, and the smallest 64-bit number has to come
  // out with all its digits.
  Account quoted{"id-1", "telegram", "a\"b\\c\n", std::numeric_limits<std::int64_t>::min()};
  EXPECT_EQ(write_social_account_json({kNews, kShop, quoted}),
            R"([{"id":"0b6a3f52-1c2d-4e5f-8a9b-0c1d2e3f4a5b","service":"telegram","username":"news_bot","botId":7001},)"
            R"({"id":"1c7b4063-2d3e-4f60-9bac-1d2e3f4a5b6c","service":"bale","username":"فروشگاه","botId":-42},)"
            R"({"id":"id-1","service":"telegram","username":"a\"b\\c\n","botId":-9223372036854775808}])");
  // A command's answer is the same text.
  EXPECT_EQ(to_json_text(social_accounts_json({kNews, kShop, quoted})),
            write_social_account_json({kNews, kShop, quoted}));
}

// Each text is read whole and gives either the list or the one refusal. Unknown keys are skipped,
// but a key given twice is refused even if it is an unknown one.
TEST(SocialAccountFile, ReadsOnlyWhatTheRulesAllow) {
  // The valid one-account text, from which the last cases are made: without its first and last
  // character it is a bare object, and with something added it has trailing text.
  const std::string news = write_social_account_json({kNews});
  const struct {
    const char* what;
    std::string text;
    Result<std::vector<Account>> expected;
  } cases[] = {
      {"the written form", write_social_account_json({kNews, kShop}), std::vector{kNews, kShop}},
      {"no accounts", "[]", std::vector<Account>{}},
      {"white space around values",
       " [ {\"botId\" : 7001 ,\n\"username\":\"news_bot\", \"service\":\"telegram\", "
       "\"id\":\"0b6a3f52-1c2d-4e5f-8a9b-0c1d2e3f4a5b\"} ]\n",
       std::vector{kNews}},
      {"other keys ignored",
       R"([{"id":"0b6a3f52-1c2d-4e5f-8a9b-0c1d2e3f4a5b","service":"telegram","username":"news_bot","botId":7001,"note":[1]}])",
       std::vector{kNews}},
      {"the largest bot id", R"([{"id":"a","service":"x","username":"u","botId":9223372036854775807}])",
       std::vector{Account{"a", "x", "u", std::numeric_limits<std::int64_t>::max()}}},
      {"an empty file", "", failure(kInvalidMetadata)},
      {"white space only", " \n", failure(kInvalidMetadata)},
      {"a key twice", R"([{"id":"a","id":"b","service":"x","username":"u","botId":1}])", failure(kInvalidMetadata)},
      {"an ignored key twice", R"([{"id":"a","service":"x","username":"u","botId":1,"n":1,"n":2}])",
       failure(kInvalidMetadata)},
      {"a key missing", R"([{"id":"a","service":"x","botId":1}])", failure(kInvalidMetadata)},
      {"a bot id as text", R"([{"id":"a","service":"x","username":"u","botId":"1"}])", failure(kInvalidMetadata)},
      {"a fractional bot id", R"([{"id":"a","service":"x","username":"u","botId":1.0}])", failure(kInvalidMetadata)},
      {"a bot id past 64 bits", R"([{"id":"a","service":"x","username":"u","botId":9223372036854775808}])",
       failure(kInvalidMetadata)},
      {"a username as null", R"([{"id":"a","service":"x","username":null,"botId":1}])", failure(kInvalidMetadata)},
      {"an element that is no object", "[1]", failure(kInvalidMetadata)},
      {"an object, not an array", news.substr(1, news.size() - 2), failure(kInvalidMetadata)},
      {"text after the array", news + "x", failure(kInvalidMetadata)},
      {"a second array", news + "[]", failure(kInvalidMetadata)},
  };
  // Compares whole results, so a success with the wrong accounts and a failure with the wrong
  // message both show up.
  for (const auto& c : cases) EXPECT_EQ(parse_social_accounts(c.text), c.expected) << c.what;
}

TEST(SocialAccountFile, LoadsNothingWithoutAFileAndRefusesAnUnreadableOne) {
  test::TempFolder folder{"dorv-accounts"};
  // No file means that nothing has been connected yet, which is an empty list and not an error.
  EXPECT_EQ(load_social_accounts(folder.path()), Result<std::vector<Account>>(std::vector<Account>{}));
  EXPECT_EQ(require_bot_account(folder.path(), kNews.id), Result<Account>(failure("Connect a bot first")));
  // A data folder that could not be found carries its own message, and that message comes out
  // unchanged.
  EXPECT_EQ(load_social_accounts(AppDataFolder(failure("App data unavailable"))),
            Result<std::vector<Account>>(failure("App data unavailable")));

  write_file(folder / "social-accounts.json", write_social_account_json({kNews, kShop}));
  EXPECT_EQ(require_bot_account(folder.path(), kShop.id), Result<Account>(kShop));
  // Compared byte for byte.
  std::string upper = kShop.id;
  upper[0] = 'C';
  EXPECT_EQ(require_bot_account(folder.path(), upper), Result<Account>(failure("Connect a bot first")));

  // Unlike a missing file, an empty one is damaged: even a list without accounts is written as two
  // brackets.
  write_file(folder / "social-accounts.json", "");
  EXPECT_EQ(require_bot_account(folder.path(), kShop.id), Result<Account>(failure(kInvalidMetadata)));
  fs::remove(folder / "social-accounts.json");
  // A folder under the file's name makes reading fail for whoever runs the test; taking away read
  // permission would not stop root.
  fs::create_directory(folder / "social-accounts.json");
  EXPECT_EQ(load_social_accounts(folder.path()), Result<std::vector<Account>>(failure("Cannot read social accounts")));
}

TEST(SocialAccountFile, AWriteThatFailsHalfwayLeavesTheOldFile) {
  test::TempFolder folder{"dorv-accounts"};
  // Kept as text to compare the file with byte for byte after the failed write, and to set the
  // limit by its length.
  const std::string old_text = write_social_account_json({kNews});
  ASSERT_TRUE(save_social_accounts(folder.path(), {kNews}));
  ASSERT_EQ(read_file(folder / "social-accounts.json"), old_text);
  {
    // Room for the old list, not for the new one.
    FileSizeLimit limit(old_text.size() + 10);
    // Four accounts need several times the room of one, so with ten bytes to spare the write
    // cannot be completed.
    EXPECT_FALSE(save_social_accounts(folder.path(), {kNews, kShop, kNews, kShop}));
  }
  EXPECT_EQ(read_file(folder / "social-accounts.json"), old_text);
  // The half-written temporary file is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  // With the limit lifted the next save works, so the failed one left nothing behind that blocks
  // it.
  EXPECT_TRUE(save_social_accounts(folder.path(), {kShop}));
  EXPECT_EQ(read_file(folder / "social-accounts.json"), write_social_account_json({kShop}));
}

// A child process rewrites the file without pause and is killed at a random moment, forty times
// over. The reader must then find one of the two lists complete, never a mix or a part.
TEST(SocialAccountFile, AWriterKilledAtAnyMomentLeavesTheOldListOrTheNew) {
  test::TempFolder folder{"dorv-accounts"};
  // Two hundred accounts make the write longer and so raise the chance that the kill lands inside
  // it.
  std::vector<Account> longer;
  for (int i = 0; i < 200; ++i) longer.push_back(i % 2 ? kNews : kShop);
  const std::vector<Account> shorter = {kNews};
  const std::string texts[] = {write_social_account_json(shorter), write_social_account_json(longer)};
  // The file exists before the first child starts, so a kill before its first rewrite still leaves
  // a valid list to be found.
  ASSERT_TRUE(save_social_accounts(folder.path(), shorter));
  // A new seed for each run varies the moments; a failure reports its round and the number of
  // bytes found.
  std::mt19937 random{std::random_device{}()};
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child does not leave this branch on its own: the loop runs until the kill, writing the
    // long list on even counts and the short one on odd ones.
    if (child == 0) {
      // Nothing but the rewrite runs here: no test machinery in a forked child.
      for (unsigned i = 0;; ++i) (void)save_social_accounts(folder.path(), i % 2 ? shorter : longer);
    }
    // Between 500 and 20,499 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    // SIGKILL cannot be caught, so no destructor or handler of the child gets to tidy up.
    kill(child, SIGKILL);
    // kill returns before the child has necessarily ended. Waiting for it makes sure that it no
    // longer writes when the file is read, and leaves no zombie process behind.
    waitpid(child, nullptr, 0);
    const std::string now = read_file(folder / "social-accounts.json");
    // Both texts are long or differ in length, so the message gives the size in place of the
    // content.
    ASSERT_TRUE(now == texts[0] || now == texts[1]) << "round " << round << ": " << now.size() << " bytes";
    ASSERT_TRUE(parse_social_accounts(now)) << "round " << round;
  }
}

// Runs connect and disconnect against a fake Bot API over TLS and a credential store in memory,
// with the account list in a real temporary folder. The tests look at three places after a call:
// the requests the fake received, the tokens in the store and the text of the list.
class ConnectSocial : public ::testing::Test {
 protected:
  Result<Json> connect(std::string_view service, std::string_view token) {
    return connect_social(gate_, context_, folder_.path(), service, SecretString(token));
  }
  // Takes the store directly and not the context, which shows that disconnecting needs no HTTP
  // settings.
  Result<Json> disconnect(std::string_view id) { return disconnect_social(gate_, store_, folder_.path(), id); }

  // A list that cannot be read comes back as empty. Tests about damaged files therefore compare
  // file_text().
  std::vector<Account> listed() { return load_social_accounts(folder_.path()).value_or(std::vector<Account>{}); }
  std::string file_text() { return read_file(folder_ / "social-accounts.json"); }
  // Gives nullopt for a missing token and for a store that fails to read. An injected read fault
  // has to be healed before this can tell the two apart.
  std::optional<std::string> stored_token(const std::string& id) {
    auto secret = read_secret(store_, credential_service::kSocial, id);
    if (!secret) return std::nullopt;
    return std::string(secret->view());
  }

  test::TempFolder folder_{"dorv-bots"};
  // Members are built in the order they are declared, and the order is needed: the fake server
  // takes tls_, the client settings come from the server, and the context takes the store and the
  // settings.
  test::TestTls tls_{test::FakeBotApi::tls_names()};
  test::FakeBotApi bots_{tls_};
  HttpClientOptions settings_ = bots_.client_options();
  test::MemoryCredentialStore store_;
  StudioContext context_{store_, settings_};
  TaskGate gate_;
};

TEST_F(ConnectSocial, ChecksTheTokenBeforeAnyCall) {
  const std::string invalid = "Paste a valid bot token in this app";
  // 19 and 257 bytes lie just outside the accepted 20 to 256. The other bad tokens are long enough
  // or blank, so their characters are what gets them refused.
  const struct {
    const char* what;
    std::string service;
    std::string token;
    std::string message;
  } cases[] = {
      {"19 bytes", "telegram", std::string(19, 'a'), invalid},
      {"257 bytes", "telegram", std::string(257, 'a'), invalid},
      {"a dot", "telegram", "123456789:AAH.test_token_value", invalid},
      {"a space inside", "telegram", "123456789:AAH test_token_value", invalid},
      {"a slash", "bale", "123456789:AAH/test_token_value", invalid},
      {"only white space", "bale", "   \n", invalid},
      // The token is tested before the service.
      {"a bad token for an unknown service", "x", "short", invalid},
      {"an unknown service", "Telegram", std::string(kBotToken), "Unsupported social connector"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect(c.service, c.token), Result<Json>(failure(c.message))) << c.what;
  // Refused before any request went out, so a mistyped text is not sent to a service.
  EXPECT_TRUE(bots_.requests().empty());
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "social-accounts.json"));
}

TEST_F(ConnectSocial, AcceptsATrimmedTokenOfTwentyToTwoHundredFiftySixBytes) {
  // 256 digits without a colon: length and characters are tested, not the usual shape of a bot
  // token.
  const std::string longest(256, '7');
  // The queued answers are used in turn. They carry different bot IDs, because a second connect
  // with the same one would be refused as already connected.
  bots_.queue(BotService::Telegram, "getMe", BotAnswer::ok({{"id", 1}, {"is_bot", true}, {"username", "a"}}));
  bots_.queue(BotService::Telegram, "getMe", BotAnswer::ok({{"id", 2}, {"is_bot", true}, {"username", "b"}}));
  // White space before and after is cut off. The checks below find the bare token both in the
  // request and in the store.
  ASSERT_TRUE(connect("telegram", " \t" + std::string(kBotToken) + "\r\n"));
  ASSERT_TRUE(connect("telegram", longest));
  const auto requests = bots_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].token, kBotToken);
  EXPECT_EQ(requests[0].method, "getMe");
  // getMe has no arguments, and still an empty JSON object is sent as the body.
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].token, longest);
  const auto accounts = listed();
  ASSERT_EQ(accounts.size(), 2u);
  // The token is filed under the id of the account in the list; that id is the link between file
  // and store.
  EXPECT_EQ(stored_token(accounts[0].id), std::string(kBotToken));
  EXPECT_EQ(stored_token(accounts[1].id), longest);
}

TEST_F(ConnectSocial, JudgesTheGetMeAnswer) {
  // The order of the checks shows in the messages: ok, result and is_bot are settled first, then
  // the id. An id must be a whole number within 64 signed bits, so 9223372036854775808 is one too
  // many.
  const struct {
    const char* what;
    BotAnswer answer;
    std::string message;
  } cases[] = {
      {"ok false", FakeAnswer::json(200, {{"ok", false}, {"result", {{"id", 1}, {"is_bot", true}}}}),
       "Token did not identify a bot"},
      {"not a bot", BotAnswer::ok({{"id", 1}, {"is_bot", false}}), "Token did not identify a bot"},
      {"is_bot as text", BotAnswer::ok({{"id", 1}, {"is_bot", "true"}}), "Token did not identify a bot"},
      {"no result", FakeAnswer::json(200, {{"ok", true}}), "Token did not identify a bot"},
      {"no id", BotAnswer::ok({{"is_bot", true}}), "Missing bot identity"},
      {"a fractional id", BotAnswer::ok({{"id", 1.5}, {"is_bot", true}}), "Missing bot identity"},
      {"an id as text", BotAnswer::ok({{"id", "1"}, {"is_bot", true}}), "Missing bot identity"},
      {"an id past 64 bits",
       FakeAnswer::text(200, R"({"ok":true,"result":{"id":9223372036854775808,"is_bot":true}})", "application/json"),
       "Missing bot identity"},
      {"a refused token", FakeAnswer::json(401, {{"ok", false}}),
       "Service returned HTTP 401. Check token, permissions and quota. Raw response is withheld to protect secrets."},
  };
  for (const auto& c : cases) {
    // One answer for the one call that follows, so the cases do not get each other's answers.
    bots_.queue(BotService::Bale, "getMe", c.answer);
    EXPECT_EQ(connect("bale", kBotToken), Result<Json>(failure(c.message))) << c.what;
  }
  // None of the refused answers left a token or a list behind.
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "social-accounts.json"));
}

TEST_F(ConnectSocial, KeepsOneAccountPerServiceAndBot) {
  // This answer stays in place for repeated calls, so both Telegram connects below meet the same
  // bot.
  bots_.set_answer(BotService::Telegram, "getMe", BotAnswer::ok({{"id", 7001}, {"is_bot", true}}));
  // The same number on another service is another bot: the pair of service and bot ID is what must
  // not repeat.
  bots_.set_answer(BotService::Bale, "getMe", BotAnswer::ok({{"id", 7001}, {"is_bot", true}, {"username", ""}}));
  auto first = connect("telegram", kBotToken);
  ASSERT_TRUE(first) << first.error();
  // Another token of the same bot is the same bot.
  EXPECT_EQ(connect("telegram", "987654321:another_token_of_it"),
            Result<Json>(failure("This bot is already connected")));
  auto second = connect("bale", kBotToken);
  ASSERT_TRUE(second) << second.error();
  const auto accounts = listed();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].username, "bot");  // none reported
  EXPECT_EQ(accounts[1].username, "");     // an empty one is kept
  // A successful connect answers with the complete new list, in the same text that went to disk.
  EXPECT_EQ(to_json_text(*second), file_text());
  // Two tokens after three attempts: the refused duplicate has left none.
  EXPECT_EQ(store_.size(), 2u);
  // The length of a UUID in text form, 32 digits and 4 hyphens.
  for (const Account& account : accounts) EXPECT_EQ(account.id.size(), 36u);
}

TEST_F(ConnectSocial, TakesBackTheTokenWhenTheListCannotBeSaved) {
  write_file(folder_ / "social-accounts.json", write_social_account_json({kNews}));
  bots_.set_answer(BotService::Telegram, "getMe", BotAnswer::ok({{"id", 5}, {"is_bot", true}}));
  {
    // Ten bytes more than the present list cannot hold a second account, whose id alone takes 36.
    FileSizeLimit limit(file_text().size() + 10);
    EXPECT_EQ(connect("telegram", kBotToken), Result<Json>(failure("Cannot save social connection")));
  }
  // No token may stay behind when the list that should name it was not saved, or it would sit in
  // the store without an account.
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(file_text(), write_social_account_json({kNews}));
  // The same rule when the data folder itself is not available: the message is passed on and the
  // store stays empty.
  EXPECT_EQ(connect_social(gate_, context_, AppDataFolder(failure("App data unavailable")), "telegram",
                           SecretString(kBotToken)),
            Result<Json>(failure("App data unavailable")));
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(ConnectSocial, SaysWhenTheTokenCannotBeStored) {
  for (const auto& [fault, message] : {std::pair{CredentialFault::Unavailable, "Credential vault unavailable"},
                                       std::pair{CredentialFault::Failed, "Cannot securely store bot token"}}) {
    // The second round replaces the first round's fault, so no healing is needed in between.
    store_.inject(CredentialOperation::Write, fault);
    EXPECT_EQ(connect("telegram", kBotToken), Result<Json>(failure(message)));
  }
  // With the token not stored, no list is written: an account in the file would have no token to
  // work with.
  EXPECT_FALSE(fs::exists(folder_ / "social-accounts.json"));
}

TEST_F(ConnectSocial, NeverRepairsAnInvalidFile) {
  write_file(folder_ / "social-accounts.json", "[{]");
  EXPECT_EQ(connect("telegram", kBotToken), Result<Json>(failure(kInvalidMetadata)));
  EXPECT_EQ(bots_.methods(), std::vector<std::string>{"getMe"});  // the file is read after the check
  // Disconnecting refuses as well, instead of reading the damaged list as one that does not hold
  // the bot.
  EXPECT_EQ(disconnect(kNews.id), Result<Json>(failure(kInvalidMetadata)));
  // The text is still there byte for byte. A fresh list in its place would wipe out whatever the
  // damaged one still names.
  EXPECT_EQ(file_text(), "[{]");
}

TEST_F(ConnectSocial, DisconnectKeepsTheOrderOfTheRest) {
  // The same token three times is accepted, as bots are told apart by the ID that getMe reports
  // and not by their token.
  for (std::int64_t id : {1, 2, 3}) {
    bots_.queue(BotService::Telegram, "getMe", BotAnswer::ok({{"id", id}, {"is_bot", true}}));
    ASSERT_TRUE(connect("telegram", kBotToken));
  }
  auto accounts = listed();
  ASSERT_EQ(accounts.size(), 3u);
  // Takes the middle one of three, so that a changed order among the other two would show.
  auto rest = disconnect(accounts[1].id);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(*rest, social_accounts_json({accounts[0], accounts[2]}));
  EXPECT_FALSE(stored_token(accounts[1].id));
  // The id is gone from the list, so a second attempt gets the same answer as for an id that was
  // never there.
  EXPECT_EQ(disconnect(accounts[1].id), Result<Json>(failure("Connect a bot first")));
  ASSERT_TRUE(disconnect(accounts[0].id));
  ASSERT_TRUE(disconnect(accounts[2].id));
  // The last account leaves an empty array in the file; the file itself is not deleted.
  EXPECT_EQ(file_text(), "[]");
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(ConnectSocial, AFailedDisconnectWriteKeepsTheBotUsable) {
  ASSERT_TRUE(connect("telegram", kBotToken));
  // The long name belongs to the bot that would remain, so the list to be written is well over 300
  // bytes.
  bots_.queue(BotService::Bale, "getMe",
              BotAnswer::ok({{"id", 9}, {"is_bot", true}, {"username", std::string(300, 'n')}}));
  ASSERT_TRUE(connect("bale", kBotToken));
  const auto accounts = listed();
  const std::string before = file_text();
  {
    // Too small for a list with even one account in it, so removing the first bot cannot be saved.
    FileSizeLimit limit(20);
    EXPECT_EQ(disconnect(accounts[0].id), Result<Json>(failure("Cannot remove account metadata")));
  }
  EXPECT_EQ(file_text(), before);
  // Still listed, and still with its token: bot calls keep working.
  EXPECT_EQ(stored_token(accounts[0].id), std::string(kBotToken));
  EXPECT_TRUE(bot_api_request(context_, accounts[0], "getChat", Json::object()));
}

TEST_F(ConnectSocial, ALeftoverTokenGoesWithTheNextSuccessfulChange) {
  for (std::int64_t id : {1, 2}) {
    bots_.queue(BotService::Telegram, "getMe", BotAnswer::ok({{"id", id}, {"is_bot", true}}));
    ASSERT_TRUE(connect("telegram", kBotToken));
  }
  const auto accounts = listed();
  // Lets the list be written and makes the step after it fail, which leaves a token without an
  // account.
  store_.inject(CredentialOperation::Erase, CredentialFault::Failed);
  // The failure is reported although the list has already changed; the next check shows the
  // account gone from it.
  EXPECT_EQ(disconnect(accounts[0].id), Result<Json>(failure("Cannot remove stored token")));
  store_.heal(CredentialOperation::Erase);
  // The list no longer names it; its token is a leftover until the next change succeeds.
  EXPECT_EQ(listed(), std::vector<Account>{accounts[1]});
  EXPECT_TRUE(stored_token(accounts[0].id));
  // Tokens no list here names that another data folder, or a build before stamps, stored.
  store_.plant("other-folders-bot", credential_service::kSocial, "token", "another-folder");
  // The last argument is the stamp of the folder that stored the token; empty means no stamp at
  // all.
  store_.plant("older-builds-bot", credential_service::kSocial, "token", "");
  // Disconnecting the second bot removes its own token and also the one left over from the first.
  ASSERT_TRUE(disconnect(accounts[1].id));
  EXPECT_FALSE(stored_token(accounts[0].id));
  EXPECT_TRUE(store_.contains("other-folders-bot", credential_service::kSocial));
  EXPECT_TRUE(store_.contains("older-builds-bot", credential_service::kSocial));
  // What remains are the two planted tokens, so neither of the connected bots has left one.
  EXPECT_EQ(store_.size(), 2u);
}

// A store that cannot open the token's entry leaves the list and the token as they were.
TEST_F(ConnectSocial, ADisconnectThatCannotOpenTheTokenChangesNothing) {
  ASSERT_TRUE(connect("telegram", kBotToken));
  const auto accounts = listed();
  const std::string before = file_text();
  // Both kinds of fault must end the call before the list is touched, and both give the same
  // message.
  for (CredentialFault fault : {CredentialFault::Unavailable, CredentialFault::Failed}) {
    SCOPED_TRACE(credential_fault_name(fault));
    store_.inject(CredentialOperation::Read, fault);
    EXPECT_EQ(disconnect(accounts[0].id), Result<Json>(failure("Credential vault unavailable")));
    // Healed first, because stored_token reads through the same store and would otherwise report
    // the token as missing.
    store_.heal(CredentialOperation::Read);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(stored_token(accounts[0].id), std::string(kBotToken));
  }
  // A token already gone does not keep the bot listed.
  ASSERT_TRUE(store_.erase(accounts[0].id, credential_service::kSocial));
  // A missing token is not treated like a store that fails: the account is dropped and the list
  // becomes empty.
  EXPECT_EQ(disconnect(accounts[0].id), Result<Json>(Json::array()));
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(ConnectSocial, HoldsTheGate) {
  // With the permit held, both calls must be refused at once rather than wait for it. reset()
  // below gives it back.
  auto held = gate_.try_acquire();
  ASSERT_TRUE(held);
  EXPECT_EQ(connect("telegram", kBotToken), Result<Json>(failure("Stop the current task first")));
  EXPECT_EQ(disconnect(kNews.id), Result<Json>(failure("Stop the current task first")));
  held.reset();
  ASSERT_TRUE(connect("telegram", kBotToken));
  EXPECT_FALSE(gate_.is_taken());
  // One request in total, from the last connect: the refused one did not reach the service.
  EXPECT_TRUE(bots_.requests().size() == 1);
}

// The start-up sweep: this folder's tokens that the list does not name go; listed ones, another
// folder's and an older build's unstamped ones stay.
TEST_F(ConnectSocial, TheStartUpSweepRemovesOnlyThisFoldersUnlistedTokens) {
  ASSERT_TRUE(connect("telegram", kBotToken));
  const auto accounts = listed();
  // Both names go in through the store under this folder's stamp but stand in no list, as after a
  // connect or disconnect that was cut off.
  ASSERT_TRUE(write_secret(store_, credential_service::kSocial, "killed-connect", "token"));
  ASSERT_TRUE(write_secret(store_, credential_service::kSocial, "killed-disconnect", "token"));
  // Stored by the same folder but under another service, which the sweep for bot tokens must not
  // touch.
  ASSERT_TRUE(write_secret(store_, credential_service::kCompanion, "an-api-key", "key"));
  store_.plant("other-folders-bot", credential_service::kSocial, "token", "another-folder");
  store_.plant("older-builds-bot", credential_service::kSocial, "token", "");

  // Of six entries two go: the listed bot, the API key, the other folder's token and the unstamped
  // one stay.
  EXPECT_EQ(remove_orphaned_bot_tokens(store_, folder_.path()), Result<std::size_t>(2u));
  EXPECT_EQ(stored_token(accounts[0].id), std::string(kBotToken));
  EXPECT_FALSE(store_.contains("killed-connect", credential_service::kSocial));
  EXPECT_FALSE(store_.contains("killed-disconnect", credential_service::kSocial));
  EXPECT_TRUE(store_.contains("an-api-key", credential_service::kCompanion));
  EXPECT_TRUE(store_.contains("other-folders-bot", credential_service::kSocial));
  EXPECT_TRUE(store_.contains("older-builds-bot", credential_service::kSocial));
  // A second sweep finds nothing left to do.
  EXPECT_EQ(remove_orphaned_bot_tokens(store_, folder_.path()), Result<std::size_t>(0u));

  // No list yet: every token this folder stored is a leftover of a connect that never wrote one.
  fs::remove(folder_ / "social-accounts.json");
  // A missing list counts as an empty one, so the token of the bot connected above is now a
  // leftover. A damaged list is treated differently, as the test after next shows.
  EXPECT_EQ(remove_orphaned_bot_tokens(store_, folder_.path()), Result<std::size_t>(1u));
  EXPECT_FALSE(stored_token(accounts[0].id));
}

// The in-memory store behind a few hooks: something to do once a secret is stored, and a store
// that cannot list its entries.
class HookedStore final : public CredentialStore {
 public:
  // The wrapper and the store inside it get the same folder name, so that entries written through
  // one count as this folder's in the other.
  HookedStore() : CredentialStore("memory-folder") {}

  // Runs on the thread that writes, after the entry is stored and before the write returns, so
  // blocking here holds up the caller at exactly that point.
  std::function<void()> after_write;
  bool listable = true;
  // Looks at the entries past the hooks, which works even while listing is switched off.
  test::MemoryCredentialStore& inner() { return inner_; }

 protected:
  CredentialResult<SecretString> read_entry(const CredentialName& name) override {
    return inner_.read(name.user, name.service);
  }
  CredentialResult<void> write_entry(const CredentialName& name, std::string_view blob) override {
    auto written = inner_.write(name.user, name.service, blob);
    // Calling an empty std::function would throw, so a store without a hook skips this.
    if (after_write) after_write();
    return written;
  }
  CredentialResult<void> erase_entry(const CredentialName& name, CredentialScope scope) override {
    return inner_.erase(name.user, name.service, scope);
  }
  CredentialResult<std::vector<std::string>> list_entries(std::string_view service, std::string_view) override {
    if (!listable) return std::unexpected(CredentialFault::Unavailable);
    return inner_.list(service);
  }

 private:
  test::MemoryCredentialStore inner_{"memory-folder"};
};

// A list that cannot be read names nothing for sure, and a store that cannot list its tokens
// shows none: either way nothing is removed.
TEST_F(ConnectSocial, TheStartUpSweepRemovesNothingWhenItCannotTell) {
  HookedStore store;
  ASSERT_TRUE(write_secret(store, credential_service::kSocial, "listed-in-a-torn-file", "token"));
  // Cut off in the middle of the second key. The id can still be seen in the text, but the reader
  // rejects the file as a whole.
  write_file(folder_ / "social-accounts.json", R"([{"id":"listed-in-a-torn-file","serv)");
  EXPECT_EQ(remove_orphaned_bot_tokens(store, folder_.path()), Result<std::size_t>(failure(kInvalidMetadata)));
  EXPECT_EQ(remove_orphaned_bot_tokens(store, failure("App data unavailable")),
            Result<std::size_t>(failure("App data unavailable")));
  // This list is readable and empty, so the token would now count as a leftover. The store's
  // failure to list is the one thing that keeps it.
  write_file(folder_ / "social-accounts.json", "[]");
  store.listable = false;
  EXPECT_EQ(remove_orphaned_bot_tokens(store, folder_.path()),
            Result<std::size_t>(failure("Credential vault unavailable")));
  EXPECT_TRUE(store.inner().contains("listed-in-a-torn-file", credential_service::kSocial));
}

// A sweep that starts while a connect has stored its token but not yet written the list that names
// it waits for the list, and then finds the token listed.
TEST_F(ConnectSocial, TheStartUpSweepNeverTakesTheTokenOfABotBeingConnected) {
  HookedStore store;
  std::promise<void> stored;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  // The promise can be set once, so this hook fits a single write; a second one would throw.
  store.after_write = [&] {
    stored.set_value();
    release.wait();
  };
  const StudioContext context{store, settings_};
  // The async policy forces a thread of its own. A deferred call would not start before get(), and
  // the wait for the stored token below would not end.
  auto connected = std::async(std::launch::async, [&] {
    return connect_social(gate_, context, folder_.path(), "telegram", SecretString(kBotToken));
  });
  // From here on the token is in the store, and the connect stands still before it can write the
  // list.
  stored.get_future().wait();
  auto swept = std::async(std::launch::async, [&] { return remove_orphaned_bot_tokens(store, folder_.path()); });
  // A sweep that did not wait would be done by then. This must be EXPECT and not ASSERT: leaving
  // the test here would skip the release, and the destructor of the async future would wait for
  // the blocked connect without end.
  EXPECT_EQ(swept.wait_for(200ms), std::future_status::timeout) << "the sweep ran while the list was unwritten";
  released.set_value();
  ASSERT_TRUE(connected.get());
  // Nothing was removed: once the sweep could go on, the list already named the token.
  EXPECT_EQ(swept.get(), Result<std::size_t>(0u));
  const auto accounts = listed();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_TRUE(store.inner().contains(accounts[0].id, credential_service::kSocial));
}

}  // namespace
}  // namespace dorv
