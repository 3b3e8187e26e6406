// The bot network layer against the fake Bot API over real HTTPS: what one call sends, how every
// kind of answer reads, the response limit (declared and received), and the token's entry.
#include "studio/bot_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/web_addresses.h"
#include "support/fake_bot_api.h"
#include "support/fake_https_server.h"
#include "support/memory_credential_store.h"
#include "support/result_printing.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::BotAnswer;
using test::BotService;
using test::FakeAnswer;

// SetUp() stores this one token for both accounts, and the fake's recorded requests are compared
// with it. The messages below are spelled out in full, so a change of wording in the program fails
// here.
constexpr std::string_view kToken = "123456:ABC-def_ghijklmnopqrstu";
constexpr std::string_view kNetworkUnknown =
    "Network outcome unknown. Check the target before trying again; no automatic publish retry.";
constexpr std::string_view kTooLarge = "Response too large";
constexpr std::string_view kInvalid = "Invalid service response";

// The text depends on the status alone, so a case expecting it also proves that nothing from the
// answer's body reached the user.
std::string http_message(int status) {
  return "Service returned HTTP " + std::to_string(status) +
         ". Check token, permissions and quota. Raw response is withheld to protect secrets.";
}

// These two pieces take 21 and 2 bytes, so an envelope carries 23 bytes around its string.
constexpr std::string_view kOpening = R"({"ok":true,"result":")";
constexpr std::string_view kClosing = R"("})";

// A body of exactly `length` bytes that is one JSON envelope.
std::string envelope_of_length(std::size_t length) {
  // The filler makes up the rest: a length of 100 gives 77 'y' characters. The length must be at
  // least 23, since the unsigned subtraction would otherwise wrap to a huge count.
  return std::string(kOpening) + std::string(length - kOpening.size() - kClosing.size(), 'y') + std::string(kClosing);
}

// Members are built in declaration order, and the order matters: the fake needs the certificates
// in tls_, and settings_ is taken from the running fake. The store starts empty for each test.
class BotApiTest : public ::testing::Test {
 protected:
  // Tokens are filed under the account's id, so each account needs its own entry. A failed
  // assertion here keeps the test body from running against a half-filled store.
  void SetUp() override {
    ASSERT_TRUE(write_secret(store_, credential_service::kSocial, telegram_.id, kToken));
    ASSERT_TRUE(write_secret(store_, credential_service::kSocial, bale_.id, kToken));
  }

  // Builds a fresh context per call from the fixture's store and settings. Tests that need another
  // store or other client options call bot_api_request directly.
  Result<Json> call(const Account& account, std::string_view method, const Json& body = Json::object()) {
    return bot_api_request(StudioContext{store_, settings_}, account, method, body);
  }

  test::TestTls tls_{test::FakeBotApi::tls_names()};
  test::FakeBotApi bots_{tls_};
  HttpClientOptions settings_ = bots_.client_options();
  test::MemoryCredentialStore store_;
  Account telegram_{"5b0e6f1c-2a51-4d0e-9d7a-3f5c8f2e1a01", "telegram", "news_bot", 7001};
  Account bale_{"5b0e6f1c-2a51-4d0e-9d7a-3f5c8f2e1a02", "bale", "shop_bot", 7002};
};

TEST_F(BotApiTest, SendsOneJsonPostToTheMethodAddressOfEachService) {
  for (const auto& [account, service] :
       {std::pair{telegram_, BotService::Telegram}, std::pair{bale_, BotService::Bale}}) {
    // The answer must be queued before the call, which blocks until it has been read.
    bots_.queue(service, "getChat", BotAnswer::ok({{"id", -100}}));
    auto result = call(account, "getChat", {{"chat_id", "@news"}});
    ASSERT_TRUE(result) << result.error();
    // The caller gets the value under "result" alone, without the envelope around it.
    EXPECT_EQ(*result, Json({{"id", -100}}));
    // Both services record into one list, so the last entry belongs to the call just made; the
    // service check below then catches a request that went to the wrong host.
    const test::BotRequest sent = bots_.requests().back();
    EXPECT_EQ(sent.service, service);
    EXPECT_EQ(sent.http_method, "POST");
    EXPECT_EQ(sent.token, kToken);
    EXPECT_EQ(sent.method, "getChat");
    // Compared as text rather than as parsed JSON, so extra whitespace in the body would fail too.
    EXPECT_EQ(sent.body, R"({"chat_id":"@news"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The studio's client adds no headers of its own.
    EXPECT_FALSE(sent.header("User-Agent"));
    // The Bot API takes its token in the address, so no header may carry it as well.
    EXPECT_FALSE(sent.header("Authorization"));
  }
}

TEST_F(BotApiTest, ReadsEveryKindOfAnswerAsTheUserMustSeeIt) {
  // The message names the service and the method but leaves out the service's own description.
  // Since whole messages are compared, a leak of "secret detail" would fail its case.
  const std::string rejected = "telegram rejected getChat. Check permissions and required fields; no automatic retry.";
  // Several cases pin which check wins: a 400 fails although its envelope says ok, and a 500 that
  // declares too large a body reports its status, not its size.
  const struct {
    const char* what;
    BotAnswer answer;
    Result<Json> expected;
  } cases[] = {
      {"ok without result", FakeAnswer::json(200, {{"ok", true}}), Json(nullptr)},
      {"ok with a result", BotAnswer::ok({{"title", "News"}}), Json({{"title", "News"}})},
      {"ok false with a description", FakeAnswer::json(200, {{"ok", false}, {"description", "secret detail"}}),
       failure(rejected)},
      {"ok missing", FakeAnswer::json(200, {{"result", 1}}), failure(rejected)},
      {"ok not a boolean", FakeAnswer::json(200, {{"ok", "true"}, {"result", 1}}), failure(rejected)},
      {"envelope not an object", FakeAnswer::json(200, Json::array({true})), failure(rejected)},
      {"400 with a valid envelope", FakeAnswer::json(400, {{"ok", true}, {"result", 1}}), failure(http_message(400))},
      {"401", FakeAnswer::json(401, {{"ok", false}}), failure(http_message(401))},
      {"redirect, not followed", FakeAnswer::redirect("https://api.telegram.org/elsewhere"),
       failure(http_message(302))},
      {"an HTML page", FakeAnswer::text(200, "<html>hello</html>", "text/html"), failure(kInvalid)},
      {"an empty body", FakeAnswer::text(200, "", "application/json"), failure(kInvalid)},
      {"two JSON values", FakeAnswer::text(200, R"({"ok":true} {})", "application/json"), failure(kInvalid)},
      {"declares one byte too many", BotAnswer::declared_then_stall(kStudioResponseLimit + 1), failure(kTooLarge)},
      {"a 500 that declares too many", BotAnswer::declared_then_stall(kStudioResponseLimit + 1, 500),
       failure(http_message(500))},
      {"an endless chunked body", BotAnswer::endless(), failure(kTooLarge)},
  };
  // The loop variable must stay a reference: its distance from the start of the array gives the
  // number of requests expected so far. The third case has index 2, so three requests must be
  // recorded; a retry would make it four.
  for (const auto& c : cases) {
    bots_.queue(BotService::Telegram, "getChat", c.answer);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(telegram_, "getChat"), c.expected) << c.what;
    // A stalled declared body would hold the call to the client's two-minute limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.what;
    EXPECT_EQ(bots_.requests().size(), static_cast<std::size_t>(&c - cases + 1)) << c.what << ": sent once";
  }
}

TEST_F(BotApiTest, ReadsABodyOfExactlyTheLimit) {
  // The limit itself is still allowed; the table above shows that declaring one byte more is
  // refused.
  bots_.queue(BotService::Bale, "getChat",
              FakeAnswer::text(200, envelope_of_length(kStudioResponseLimit), "application/json"));
  auto result = call(bale_, "getChat");
  ASSERT_TRUE(result) << result.error();
  // The string must come back whole: the limit less the 23 bytes of envelope. A body silently cut
  // at the limit would not pass.
  EXPECT_EQ(result->get_ref<const std::string&>().size(), kStudioResponseLimit - kOpening.size() - kClosing.size());
}

TEST_F(BotApiTest, StopsReadingAnEndlessBodyAtTheLimit) {
  bots_.queue(BotService::Telegram, "getUpdates", BotAnswer::endless());
  EXPECT_EQ(call(telegram_, "getUpdates"), Result<Json>(failure(kTooLarge)));
  // Socket buffers let the server write somewhat past the limit, never on and on.
  const std::uint64_t streamed = bots_.streamed_bytes();
  // The fake writes until a write fails: the client having left is what ends its stream.
  ASSERT_TRUE(bots_.wait_for_dropped_streams(1, 60s)) << "the transfer was dropped";
  // Read only after the stream has ended, when the count no longer grows. The first bound covers
  // the whole transfer, the second what was still written after the call had returned.
  EXPECT_LT(bots_.streamed_bytes(), kStudioResponseLimit + 16 * 1024 * 1024);
  EXPECT_LE(bots_.streamed_bytes() - streamed, 4 * 1024 * 1024u) << "no more than the socket buffers held";
}

TEST_F(BotApiTest, FailsBeforeTheNetworkWhenTheTokenOrServiceIsWrong) {
  test::MemoryCredentialStore unavailable;
  unavailable.inject(test::CredentialOperation::Read, CredentialFault::Unavailable);
  test::MemoryCredentialStore refusing;
  // The token is stored before the fault is set, so this case fails because the read fails and not
  // because the entry is absent.
  ASSERT_TRUE(write_secret(refusing, credential_service::kSocial, telegram_.id, kToken));
  refusing.inject(test::CredentialOperation::Read, CredentialFault::Failed);
  // Keeps the id, so the token is found and the service name is the only thing wrong.
  Account capitalised = telegram_;
  capitalised.service = "Telegram";
  Account missing = telegram_;
  // No secret was ever written under this id.
  missing.id = "5b0e6f1c-2a51-4d0e-9d7a-3f5c8f2e1aff";
  const struct {
    const char* what;
    // Held by reference because the injected faults and the read counts belong to these particular
    // stores.
    CredentialStore& store;
    Account account;
    std::string_view message;
  } cases[] = {
      {"missing entry", store_, missing, "Reconnect this bot"},
      {"unreadable entry", refusing, telegram_, "Reconnect this bot"},
      {"store unavailable", unavailable, telegram_, "Credential vault unavailable"},
      {"service spelled with a capital", store_, capitalised, "Unsupported social connector"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bot_api_request(StudioContext{c.store, settings_}, c.account, "getChat", Json::object()),
              Result<Json>(failure(c.message)))
        << c.what;
  }
  // Of the four cases only the missing entry and the capitalised service use store_, which
  // accounts for the two reads counted below; the other stores keep their own counts.
  EXPECT_TRUE(bots_.requests().empty());
  // The capitalised service was refused after its token had been read.
  EXPECT_EQ(store_.calls(test::CredentialOperation::Read), 2u);
}

TEST_F(BotApiTest, ANetworkFailureLeavesTheOutcomeUnknown) {
  HttpClientOptions nowhere;
  // Sends the production host name to a local port where nothing listens, so the connection is
  // refused without reaching the real service.
  nowhere.connect_to = {"api.telegram.org:443:127.0.0.1:" + std::to_string(test::closed_loopback_port())};
  nowhere.ca_file = tls_.ca_file();
  EXPECT_EQ(bot_api_request(StudioContext{store_, nowhere}, telegram_, "getChat", Json::object()),
            Result<Json>(failure(kNetworkUnknown)));
  // The real Bot API's certificate is not the test authority's: TLS fails before any answer.
  HttpClientOptions untrusted = settings_;
  // The copy keeps the fake's routing and changes only which authorities are trusted, so the
  // fake's own certificate is what gets refused.
  untrusted.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_EQ(bot_api_request(StudioContext{store_, untrusted}, telegram_, "getChat", Json::object()),
            Result<Json>(failure(kNetworkUnknown)));
}

// Once the head of the answer is in, the service has answered: a body that then breaks off or
// stalls is a bad answer (or the refusal its status says), never a lost one.
TEST_F(BotApiTest, ABodyThatBreaksOffAfterTheHeadIsAnAnswer) {
  HttpClientOptions impatient = settings_;
  // Shortens each stalled case to about 1.5 seconds. The last case delays its answer by 5 seconds,
  // well past this, so not even the head arrives in time.
  impatient.total_timeout = 1500ms;
  const struct {
    const char* what;
    BotAnswer answer;
    // Owns its text, because http_message returns a temporary that a string_view would outlive.
    std::string message;
  } cases[] = {
      {"cut short", BotAnswer::cut_short(R"({"ok":true,"res)", 200), std::string(kInvalid)},
      {"cut short before any byte", BotAnswer::cut_short("", 50), std::string(kInvalid)},
      {"a 500 cut short", BotAnswer::cut_short(R"({"ok":fa)", 100, 500), http_message(500)},
      {"stalled until the time-out", BotAnswer::declared_then_stall(100), std::string(kInvalid)},
      {"a 403 stalled until the time-out", BotAnswer::declared_then_stall(100, 403), http_message(403)},
      {"no head before the time-out", FakeAnswer::json(200, {{"ok", true}}).after(5s), std::string(kNetworkUnknown)},
  };
  for (const auto& c : cases) {
    bots_.queue(BotService::Telegram, "sendMessage", c.answer);
    EXPECT_EQ(bot_api_request(StudioContext{store_, impatient}, telegram_, "sendMessage", {{"chat_id", "@news"}}),
              Result<Json>(failure(c.message)))
        << c.what;
  }
}

// What the client refuses to send never leaves: the user learns that nothing happened.
TEST_F(BotApiTest, ARequestRefusedBeforeSendingSaysNothingWasSent) {
  const std::string nothing_sent = "Nothing was sent: the request was refused before it left this computer.";
  const struct {
    const char* what;
    std::string token;
    std::string_view method;
  } cases[] = {
      {"a token with a line break", "123456:AB\nCD", "getMe"},
      {"a token with a tab", "123456:AB\tCD", "getMe"},
      {"a method with a line break", std::string(kToken), "getMe\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    // Replaces the token from SetUp(). The last case writes the valid one back, so there only the
    // method can be the reason for the refusal.
    ASSERT_TRUE(write_secret(store_, credential_service::kSocial, telegram_.id, c.token)) << c.what;
    EXPECT_EQ(call(telegram_, c.method), Result<Json>(failure(nothing_sent))) << c.what;
  }
  EXPECT_TRUE(bots_.requests().empty());
}

TEST(BotApiBase, KnowsExactlyTheTwoServices) {
  EXPECT_EQ(bot_api_base("telegram"), Result<std::string_view>(config::kTelegramBotApiBase));
  EXPECT_EQ(bot_api_base("bale"), Result<std::string_view>(config::kBaleBotApiBase));
  // Names must match exactly: other capitals, an empty name and a trailing space are all refused.
  for (std::string_view other : {"Telegram", "BALE", "", "telegram ", "x"}) {
    EXPECT_EQ(bot_api_base(other), Result<std::string_view>(failure("Unsupported social connector"))) << other;
  }
  // The token travels in the address, so both bases must be HTTPS.
  for (std::string_view base : {config::kTelegramBotApiBase, config::kBaleBotApiBase}) {
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_FALSE(base.ends_with("/")) << base;
  }
}

}  // namespace
}  // namespace dorv
