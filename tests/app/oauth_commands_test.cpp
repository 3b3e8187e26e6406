// `inspect_oauth` and `publish_x` through the whole program on the headless shell, against the fake
// X, Google and YouTube APIs over HTTPS with the test authority, with records put into the
// session's real Secret Service as another program would have left them, and a clock of the test's
// own. No token or client secret shows in any answer, event or file of the data folder, nor in
// what a harness process writes on its standard output and standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "harness.h"
#include "platform/credential_store.h"
#include "social/oauth_store.h"
#include "support/fake_providers.h"
#include "support/fake_social_apis.h"
#include "support/harness_process.h"
#include "support/session.h"
#include "support/stored_bytes.h"
#include "support/temp_folder.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeSocialApis;
using test::SocialEndpoint;

// Milliseconds, as the tests' sums show: kNow + 600'000 is a record with ten minutes left. A
// record planted with an expiry of 0 has long run out on this clock, so a command that needs its
// token has to refresh first.
constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::string_view kBusy = "Stop the current task first";
constexpr std::string_view kReview = "Review a nonempty post before publishing";
constexpr std::string_view kAccountChanged = "The connected account changed. Review the destination again.";
constexpr std::string_view kNoReceipt = "No publication receipt returned. Check X before retrying.";
constexpr std::string_view kPlantedAccess = "planted-access-Qm2vR7";
constexpr std::string_view kPlantedRefresh = "planted-refresh-Wc5tJ9";
constexpr std::string_view kPlantedSecret = "planted-client-secret-Ke8dN3";

// Builds the record's JSON by hand; the doubled braces are fmt's escape for literal ones. Values
// go in unescaped, so a quote or backslash in an argument would break the record. Each provider
// gets the same three planted secrets, which lets one search find a leak from whichever record it
// came.
std::string stored_form(std::string_view provider, std::uint64_t expires, std::string_view account) {
  return fmt::format(R"({{"provider":"{}","client_id":"client-{}","client_secret":"{}","access_token":"{}",)"
                     R"("refresh_token":"{}","expires":{},"account":"{}"}})",
                     provider, provider, kPlantedSecret, kPlantedAccess, kPlantedRefresh, expires, account);
}

// Neither the planted tokens and client secret nor those the fakes hand out, as UTF-8 or as the
// store's UTF-16.
void expect_no_secret_in(const std::string& kept) {
  // A new planted secret, or a new token constant in the fakes, has to join this list, or a leak
  // of it passes unseen.
  for (std::string_view secret : {kPlantedAccess, kPlantedRefresh, kPlantedSecret, FakeSocialApis::kXFreshAccess,
                                  FakeSocialApis::kXRotatedRefresh, FakeSocialApis::kGoogleFreshAccess}) {
    EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
    EXPECT_EQ(kept.find(test::utf16le(secret)), std::string::npos) << secret;
  }
}

// Each test plants records in the store, runs commands on a harness wired to both fakes, then
// looks at the answers, the requests the fakes received and the records left behind. The store
// belongs to the session and outlives the fixture, so it is emptied on both sides of every test.
class OAuthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves harness_ null. GoogleTest still runs TearDown after a skipped SetUp,
    // which is why that function starts by testing the pointer.
    SKIP_WITHOUT_SESSION_BUS();
    // A run that broke off before its TearDown may have left records, and tests such as the one
    // without a record depend on an empty store.
    clear();
    StartupOptions options = testing::with_data_dir(temp_.path());
    options.http = test::client_options_of(social_, providers_);
    options.clock = [] { return kNow; };
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
  }

  // Searches for leaks after every test, so a test body needs no check of its own. The events and
  // files are gathered while the harness still exists, and the records are erased only once it is
  // gone.
  void TearDown() override {
    if (!harness_) return;
    std::string kept = answers_;
    for (const auto& [event, payload] : harness_->events()) kept += event + payload.dump();
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
      if (entry.is_regular_file()) kept += test::read_file(entry.path());
    }
    expect_no_secret_in(kept);
    harness_.reset();
    clear();
  }

  // Erasing a record that isn't there is the usual case, so the result is ignored.
  void clear() {
    for (auto provider : kOAuthProviders) (void)store_->erase(provider, credential_service::kOAuth);
  }
  // A failed ASSERT in here returns only from this helper; the test is marked as failed but its
  // body goes on.
  void plant(std::string_view provider, std::uint64_t expires, std::string_view account) {
    ASSERT_TRUE(write_secret(*store_, credential_service::kOAuth, provider, stored_form(provider, expires, account)));
  }
  // Reads the record from the store itself, so a test sees what was really saved and not what an
  // answer claims.
  Result<Credentials> stored(std::string_view provider) { return load_oauth_credentials(*store_, provider); }

  // Waits for the answer and adds it to what TearDown searches. An answer obtained through
  // call_async skips this step and must be added by hand if it is to be searched.
  testing::HarnessAnswer call(const std::string& command, Json args = Json::object()) {
    auto answer = harness_->call(command, std::move(args));
    answers_ += answer.value.dump();
    return answer;
  }
  // The default account is the name the fake X gives as its identity, so a plain publish(text)
  // passes the account check.
  testing::HarnessAnswer publish(std::string_view text, std::string_view account = "newsdesk", bool reviewed = true) {
    return call("publish_x", {{"text", text}, {"account", account}, {"reviewed", reviewed}});
  }
  // Counts all posts since the test began, so a test that posts several times compares it with a
  // count taken before.
  std::size_t posts() const { return social_.requests(SocialEndpoint::XPost).size(); }

  test::TempFolder temp_{"dorv-oauth"};
  // Both fakes share this one authority, so it takes the host names of both. It is declared ahead
  // of them because their initialisers use it, and members are destroyed in reverse order.
  test::TestTls tls_{test::tls_names_of<FakeSocialApis, test::FakeProviders>()};
  FakeSocialApis social_{tls_};
  test::FakeProviders providers_{tls_};
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::unique_ptr<testing::HarnessApp> harness_;
  std::string answers_;
};

// Ten minutes left counts as fresh: no token request goes out and the planted access token is used
// as it stands. The identity answer replaces "old_name" with "newsdesk" in the stored record,
// while the token and expiry stay untouched.
TEST_F(OAuthCommands, InspectingAFreshRecordAsksOnlyWhoTheAccountIsAndStoresTheName) {
  const std::uint64_t ten_minutes_left = kNow + 600'000;
  plant("x", ten_minutes_left, "old_name");
  auto answer = call("inspect_oauth", {{"provider", "x"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // Comparing the text pins the order of the fields as well, and shows that nothing beyond these
  // three is given out.
  EXPECT_EQ(answer.value.dump(),
            fmt::format(R"({{"provider":"x","account":"newsdesk","expires":{}}})", ten_minutes_left));
  EXPECT_TRUE(social_.requests(SocialEndpoint::XToken).empty());
  const auto identity = social_.requests(SocialEndpoint::XIdentity);
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_EQ(identity[0].raw.header("Authorization"), fmt::format("Bearer {}", kPlantedAccess));
  auto record = stored("x");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->account, "newsdesk");
  EXPECT_EQ(record->access_token.view(), kPlantedAccess);
  EXPECT_EQ(record->expires, ten_minutes_left);
  // The list shows the new name, so it follows the updated record; YouTube has no record here and
  // gets no entry.
  EXPECT_EQ(call("oauth_connections").value.dump(),
            fmt::format(R"([{{"provider":"x","account":"newsdesk","expires":{}}}])", ten_minutes_left));
}

// An expiry of 0 forces the refresh, and an empty "items" list makes the program store a fixed
// text in place of a channel title, so "Old Channel" must not survive.
TEST_F(OAuthCommands, InspectingAnExpiredYouTubeAccountWithoutAChannelRefreshesAndStoresThatText) {
  plant("youtube", 0, "Old Channel");
  social_.queue(SocialEndpoint::YouTubeChannels, FakeAnswer::json(200, {{"items", Json::array()}}));
  auto answer = call("inspect_oauth", {{"provider", "youtube"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string no_channel = "Authorized YouTube account; no channel returned";
  // The new expiry is counted from the test's clock: 3'599'000 ms is 3,599 seconds after kNow.
  EXPECT_EQ(answer.value, Json({{"provider", "youtube"}, {"account", no_channel}, {"expires", kNow + 3'599'000}}));
  const auto identity = social_.requests(SocialEndpoint::YouTubeChannels);
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_EQ(identity[0].raw.header("Authorization"), fmt::format("Bearer {}", FakeSocialApis::kGoogleFreshAccess));
  auto record = stored("youtube");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->account, no_channel);
  // The refresh must carry the old refresh token over into the new record, or the account could
  // not be refreshed a second time.
  EXPECT_EQ(record->refresh_token.view(), kPlantedRefresh);

  // A failed identity leaves the record as the refresh left it, with its account.
  social_.queue(SocialEndpoint::YouTubeChannels, FakeAnswer::json(403, {{"error", "forbidden"}}));
  // The first 25 characters run exactly to the end of "403"; the advice that follows in the
  // message is left out of the comparison.
  EXPECT_EQ(call("inspect_oauth", {{"provider", "youtube"}}).value.get<std::string>().substr(0, 25),
            "Service returned HTTP 403");
  EXPECT_EQ(stored("youtube")->account, no_channel);
}

// Both inspections end in a refusal, one for the missing record and one for the provider's name.
// Names are matched by case, so "X" is not "x".
TEST_F(OAuthCommands, InspectingWithoutARecordAsksToConnectAndFreesTheGate) {
  EXPECT_EQ(call("inspect_oauth", {{"provider", "x"}}).value, Json("Connect this OAuth account first"));
  EXPECT_EQ(call("inspect_oauth", {{"provider", "X"}}).value,
            Json("This provider has no native OAuth adapter yet. Use its website through desktop control."));
  // The gate is free again: the next gated command gets past it.
  EXPECT_EQ(call("disconnect_oauth", {{"provider", "x"}}).value,
            Json("Cannot remove credentials (possibly already disconnected)"));
  // Without an endpoint the count covers every social API: none of these refusals costs a request.
  EXPECT_TRUE(social_.requests().empty());
}

// A held model answer keeps an ask running for as long as the test wants, which keeps the gate
// taken while the other commands are tried.
TEST_F(OAuthCommands, GatedCommandsWaitForARunningAskButTheReviewCheckComesFirst) {
  // Expired on purpose: a command that slipped past the gate would have to ask for a new token,
  // and the check for no social requests would show it.
  plant("x", 0, "newsdesk");
  providers_.set_answer(Provider::Groq, test::FakeRoute::Models,
                        FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
  auto key = call("connect_key", {{"key", "gsk_oauth0123456789abcdefWXYZ"}, {"nickname", ""}});
  ASSERT_TRUE(key.ok) << key.value;
  const std::string connection = key.value[0]["id"];
  providers_.set_answer(Provider::Groq, test::FakeRoute::Call, FakeAnswer::held());
  auto asked = harness_->call_async("ask", {{"taskId", "t"},
                                            {"text", "hello"},
                                            {"connectionId", connection},
                                            {"model", "llama-3.3-70b-versatile"},
                                            {"screen", false}});
  // Only when the fake holds the request is the ask surely under way; trying the gate earlier
  // would be a race.
  ASSERT_TRUE(providers_.wait_for_held(1, 20s));

  EXPECT_EQ(call("inspect_oauth", {{"provider", "x"}}).value, Json(kBusy));
  EXPECT_EQ(publish("hello").value, Json(kBusy));
  // An unreviewed or blank post is refused before the gate is asked.
  EXPECT_EQ(publish("hello", "newsdesk", false).value, Json(kReview));
  // U+3000 is the ideographic space, so blank covers more than ASCII whitespace.
  EXPECT_EQ(publish(" \n\t\u3000 ").value, Json(kReview));
  EXPECT_TRUE(social_.requests().empty());

  providers_.release_held();
  ASSERT_TRUE(harness_->run_until([&] { return asked->has_value(); }));
  // clear() erases OAuth records only, so the connection made with connect_key has to be removed
  // here.
  EXPECT_TRUE(call("remove_connection", {{"id", connection}}).ok);
  // The same call that was refused as busy now goes through, refresh included, which shows that
  // the finished ask gave the gate back.
  EXPECT_EQ(publish("hello").value, Json("Published to @newsdesk: https://x.com/newsdesk/status/42"));
}

// The limit counts UTF-8 bytes, not characters, and counts them before any trimming.
TEST_F(OAuthCommands, APostIsTheTextUnchangedUpToFourThousandBytes) {
  plant("x", kNow + 600'000, "newsdesk");
  // U+1F600 takes four bytes in UTF-8, so 1,000 of them make exactly 4,000 bytes, the largest size
  // accepted.
  const std::string four_byte_characters = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "\U0001F600";
    return text;
  }();
  // The last case is 1 + 3,999 + 1 = 4,001 bytes. Trimmed it would be 3,999 and fit, so its
  // refusal proves that the surrounding spaces count.
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"4,000 bytes", std::string(4000, 'a'), true},
      {"4,001 bytes", std::string(4001, 'a'), false},
      {"1,000 four-byte characters", four_byte_characters, true},
      {"spaces around the text", "  Breaking: spaces stay \n", true},
      {"4,000 bytes with the spaces counted", " " + std::string(3999, 'b') + " ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = posts();
    auto answer = publish(c.text);
    EXPECT_EQ(answer.ok, c.accepted) << answer.value;
    if (!c.accepted) {
      EXPECT_EQ(answer.value, Json(kReview));
      // A text that is too long is refused before anything is sent.
      EXPECT_EQ(posts(), before);
      continue;
    }
    EXPECT_EQ(answer.value, Json("Published to @newsdesk: https://x.com/newsdesk/status/42"));
    const auto sent = social_.requests(SocialEndpoint::XPost);
    ASSERT_EQ(sent.size(), before + 1);
    // Comparing the whole body shows that the spaces and the newline arrive as typed and that no
    // other field goes with the text.
    EXPECT_EQ(sent.back().raw.body, to_json_text(Json{{"text", c.text}}));
    EXPECT_EQ(sent.back().raw.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.back().raw.header("Authorization"), fmt::format("Bearer {}", kPlantedAccess));
  }
  // A fresh record is used as it is.
  EXPECT_TRUE(social_.requests(SocialEndpoint::XToken).empty());
}

// The name must match to the byte: no "@" is stripped, no case folded, no space trimmed, and an
// empty name doesn't mean whichever account is connected.
TEST_F(OAuthCommands, APostGoesOnlyToTheReviewedAccount) {
  plant("x", 0, "newsdesk");
  for (std::string_view account : {"@newsdesk", "NewsDesk", "newsdesk ", ""}) {
    EXPECT_EQ(publish("hello", account).value, Json(kAccountChanged)) << account;
  }
  EXPECT_EQ(posts(), 0u);
  // The refresh before the check stays stored.
  EXPECT_EQ(stored("x")->access_token.view(), FakeSocialApis::kXFreshAccess);
  // The exact name succeeds with the token the earlier refusals left in the store.
  EXPECT_EQ(publish("hello").value, Json("Published to @newsdesk: https://x.com/newsdesk/status/42"));
  EXPECT_EQ(social_.requests(SocialEndpoint::XPost).back().raw.header("Authorization"),
            fmt::format("Bearer {}", FakeSocialApis::kXFreshAccess));
}

// The stop arrives while the token request is still unanswered. The refresh may finish, but the
// program has to notice the stop between that and the post.
TEST_F(OAuthCommands, AStopDuringTheRefreshCancelsThePostBeforeItIsSent) {
  plant("x", 0, "newsdesk");
  social_.queue(SocialEndpoint::XToken, FakeAnswer::held(FakeAnswer::json(200, {{"access_token", "held-access-Zr1"}})));
  auto published = harness_->call_async("publish_x", {{"text", "hello"}, {"account", "newsdesk"}, {"reviewed", true}});
  // Makes sure the stop falls inside the refresh and not before it.
  ASSERT_TRUE(social_.wait_for_held(1, 20s));
  ASSERT_TRUE(call("stop_all").ok);
  social_.release_held();
  ASSERT_TRUE(harness_->run_until([&] { return published->has_value(); }));
  EXPECT_EQ((*published)->value, Json("Publication cancelled before sending"));
  // This answer came through call_async, so it is added here for TearDown's search.
  answers_ += (*published)->value.dump();
  EXPECT_EQ(posts(), 0u);
  // The new token is saved although the post was cancelled.
  EXPECT_EQ(stored("x")->access_token.view(), "held-access-Zr1");
}

// Each case queues one answer for one post. A receipt counts only if data.id is a nonempty string
// of digits; anything else leaves it open whether the post went out, so the user is sent to look
// and the program doesn't retry.
TEST_F(OAuthCommands, APostWithoutAReceiptOrRefusedSaysToCheckX) {
  plant("x", kNow + 600'000, "newsdesk");
  const struct {
    const char* name;
    FakeAnswer answer;
    std::string message;
  } cases[] = {
      {"status 403", FakeAnswer::json(403, {{"detail", "forbidden"}}),
       "Service returned HTTP 403. Check app registration, granted scopes, API access and account billing. No "
       "automatic publish retry."},
      {"an id as a number", FakeAnswer::json(201, {{"data", {{"id", 42}}}}), std::string(kNoReceipt)},
      {"an id with a letter", FakeAnswer::json(201, {{"data", {{"id", "4a2"}}}}), std::string(kNoReceipt)},
      {"an empty id", FakeAnswer::json(201, {{"data", {{"id", ""}}}}), std::string(kNoReceipt)},
      {"no data", FakeAnswer::json(201, {{"id", "42"}}), std::string(kNoReceipt)},
      {"an empty body", FakeAnswer::text(201, "", "application/json"), "Invalid service response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    social_.queue(SocialEndpoint::XPost, c.answer);
    const std::size_t before = posts();
    EXPECT_EQ(publish("hello").value, Json(c.message));
    // Sent once, never again.
    EXPECT_EQ(posts(), before + 1);
  }
  // A real id can have 19 digits, more than a double holds exactly (2^53 has 16), so it must pass
  // through as text.
  social_.queue(SocialEndpoint::XPost, FakeAnswer::json(201, {{"data", {{"id", "1870000000000000042"}}}}));
  EXPECT_EQ(publish("hello").value, Json("Published to @newsdesk: https://x.com/newsdesk/status/1870000000000000042"));
  // With the queue empty the fake falls back to its own answer, whose id is 42.
  EXPECT_EQ(publish("hello").value, Json("Published to @newsdesk: https://x.com/newsdesk/status/42"));
}

// The whole program as a process of its own, with the real clock: every line it writes and every
// file it keeps, through refreshes, identities, posts and failures whose answers carry tokens.
TEST(OAuthSecrets, NoTokenOrClientSecretLeavesTheCredentialStore) {
  SKIP_WITHOUT_SESSION_BUS();
  auto store = make_secret_service_store();
  auto clear = [&] {
    for (auto provider : kOAuthProviders) (void)store->erase(provider, credential_service::kOAuth);
  };
  clear();
  // An expiry of 0 has passed on the real clock too, so the first use of each record has to
  // refresh it.
  for (std::string_view provider : {"x", "youtube"}) {
    ASSERT_TRUE(write_secret(*store, credential_service::kOAuth, provider, stored_form(provider, 0, "someone")));
  }
  test::TempFolder temp{"dorv-oauth-secrets"};
  test::TestTls tls{FakeSocialApis::tls_names()};
  FakeSocialApis social{tls};
  // The first refusals carry tokens in their bodies, which are never read.
  social.queue(SocialEndpoint::XToken,
               FakeAnswer::json(400, {{"error", "invalid_request"}, {"access_token", FakeSocialApis::kXFreshAccess}}));
  // The first call fails at its refresh and never asks for an identity, so this answer meets the
  // second call.
  social.queue(SocialEndpoint::XIdentity, FakeAnswer::json(401, {{"detail", kPlantedAccess}}));
  // A token in place of the id is no string of digits: it must give the message about the missing
  // receipt without being quoted in it.
  social.queue(SocialEndpoint::XPost, FakeAnswer::json(201, {{"data", {{"id", kPlantedAccess}}}}));

  // Standard error goes to a file under the same folder as the data, so the walk over that folder
  // at the end searches both.
  const fs::path errors = temp.path() / "stderr.txt";
  const fs::path data = temp.path() / "data";
  test::HarnessProcess harness(test::harness_arguments(DORV_HARNESS_PATH, data.string(), social.client_options()), {},
                               errors.string());
  ASSERT_TRUE(harness.running());
  const struct {
    const char* command;
    Json args;
  } calls[] = {
      {"inspect_oauth", {{"provider", "x"}}},        // the refresh refused
      {"inspect_oauth", {{"provider", "x"}}},        // refreshed, the identity refused
      {"inspect_oauth", {{"provider", "x"}}},        // fresh now: the account's name
      {"inspect_oauth", {{"provider", "youtube"}}},  // refreshed with Google
      {"oauth_connections", Json::object()},
      {"publish_x", {{"text", "hello"}, {"account", "newsdesk"}, {"reviewed", true}}},  // no receipt
      {"publish_x", {{"text", "hello"}, {"account", "newsdesk"}, {"reviewed", true}}},
      {"disconnect_oauth", {{"provider", "youtube"}}},
  };
  std::string output;
  // The predicate keeps every line it is shown, events included, and ends the wait at the answer
  // with the given id. No call has the id -1, so with that it goes on collecting until the output
  // ends or the time is up.
  auto keep_until = [&output](int id) {
    return [&output, id](const Json& line) {
      output += line.dump() + "\n";
      return line.contains("id") && line["id"] == id;
    };
  };
  // One call at a time: each depends on what the one before stored.
  int id = 0;
  int answered = 0;
  for (const auto& c : calls) {
    harness.send({{"id", ++id}, {"cmd", c.command}, {"args", c.args}});
    // A missing answer is only counted, so the remaining calls still run and the check below can
    // print the whole output.
    answered += harness.wait_for_line(keep_until(id), 30s).has_value() ? 1 : 0;
  }
  // Whatever else it writes until its output ends.
  harness.close_input();
  (void)harness.wait_for_line(keep_until(-1), 30s);
  EXPECT_EQ(answered, id) << output;
  EXPECT_NE(output.find("Published to @newsdesk: https://x.com/newsdesk/status/42"), std::string::npos) << output;
  EXPECT_NE(output.find("No publication receipt returned."), std::string::npos) << output;
  // Two publish commands, two posts: the one without a receipt was not sent again.
  EXPECT_EQ(social.requests(SocialEndpoint::XPost).size(), 2u);

  std::string kept = output;
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    if (entry.is_regular_file()) kept += test::read_file(entry.path());
  }
  // Searched while the store still holds the records, since only output and files were gathered.
  expect_no_secret_in(kept);
  // The tokens did reach the store, which is the one place they may be.
  EXPECT_EQ(load_oauth_credentials(*store, "x")->access_token.view(), FakeSocialApis::kXFreshAccess);
  clear();
}

}  // namespace
}  // namespace dorv
