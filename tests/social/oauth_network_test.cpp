// Token refresh and account identity against the fake X, Google and YouTube APIs over HTTPS with
// the test authority, with records in the session's real Secret Service and a clock of the test's
// own.
#include "social/oauth_network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/fake_social_apis.h"
#include "support/session.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

using test::FakeAnswer;
using test::FakeSocialApis;
using test::SocialEndpoint;
using Form = std::vector<std::pair<std::string, std::string>>;

// Times here are milliseconds, while the service's expires_in is in seconds: an answer of 3,600
// moves the stored expiry on by 3,600,000.
constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::string_view kRefreshIncomplete = "Token refresh incomplete; reconnect";
constexpr std::string_view kInvalidResponse = "Invalid service response";

// Spells out the record by hand, not through the writer under test, so comparing it with stored()
// checks member order and spacing byte for byte. Nothing is escaped, so an argument must not hold
// a quote or a backslash. The extra text goes before the closing brace and must bring its own
// leading comma.
std::string stored_form(std::string_view provider, std::string_view client_secret, std::string_view access,
                        std::string_view refresh, std::uint64_t expires, std::string_view account,
                        std::string_view extra = "") {
  // Doubled braces are fmt's way to write one literal brace. The provider is passed twice because
  // the client id is derived from it: "x" gives "client-x".
  return fmt::format(R"({{"provider":"{}","client_id":"client-{}","client_secret":"{}","access_token":"{}",)"
                     R"("refresh_token":"{}","expires":{},"account":"{}"{}}})",
                     provider, provider, client_secret, access, refresh, expires, account, extra);
}

class OAuthNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    store_ = make_secret_service_store();
    // Entries live in the session's service, not in this process, so a run that was cut short may
    // have left some.
    clear();
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp ended early, and then store_ is still null.
    if (store_) clear();
  }

  void clear() {
    // The result is dropped on purpose: having no entry to erase is the usual case here. Note the
    // argument order, provider before service, the reverse of write_secret and read_secret.
    for (auto provider : kOAuthProviders) (void)store_->erase(provider, credential_service::kOAuth);
  }
  // A failed ASSERT returns from this helper alone; the calling test is marked as failed but runs
  // on.
  void plant(std::string_view provider, const std::string& text) {
    ASSERT_TRUE(write_secret(*store_, credential_service::kOAuth, provider, text));
  }
  // An X record whose access token has expired, with a client secret.
  void plant_expired_x(std::string_view client_secret = "secret-x") {
    // One millisecond past its expiry, so refresh() cannot answer from the record and has to ask
    // the service.
    plant("x", stored_form("x", client_secret, "x-old-access", "x-old-refresh", kNow - 1, "newsdesk"));
  }
  // The marker stands in for a secret that cannot be read, so a comparison with a record fails
  // with a readable message instead of dereferencing nothing.
  std::string stored(std::string_view provider) {
    auto secret = read_secret(*store_, credential_service::kOAuth, provider);
    return secret ? std::string(secret->view()) : std::string("<nothing>");
  }

  // The clock reads now_ each time it is called, so a test moves time by assigning now_.
  OAuthContext context() {
    return OAuthContext{*store_, options_, [this] { return now_; }};
  }
  Result<Credentials> refresh(std::string_view provider) { return refresh_oauth_token(context(), provider); }

  // The order of these members matters: social_ is built from tls_ and options_ from social_, and
  // members are initialised in the order they are declared.
  test::TestTls tls_{FakeSocialApis::tls_names()};
  FakeSocialApis social_{tls_};
  HttpClientOptions options_ = social_.client_options();
  std::unique_ptr<CredentialStore> store_;
  std::uint64_t now_ = kNow;
};

// The two records differ by one millisecond. With 30,001 ms left the stored tokens are returned as
// they are; with 30,000 ms left they are renewed.
TEST_F(OAuthNetwork, ARecordIsRefreshedFromThirtySecondsBeforeItExpires) {
  plant("x", stored_form("x", "secret-x", "x-old-access", "x-old-refresh", kNow + 30'001, "newsdesk"));
  auto kept = refresh("x");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->access_token.view(), "x-old-access");
  EXPECT_EQ(kept->expires, kNow + 30'001);
  // The first record was still good, so the answer came from the store without any request.
  EXPECT_TRUE(social_.requests().empty());

  plant("x", stored_form("x", "secret-x", "x-old-access", "x-old-refresh", kNow + 30'000, "newsdesk"));
  auto renewed = refresh("x");
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(renewed->access_token.view(), FakeSocialApis::kXFreshAccess);
  EXPECT_EQ(renewed->refresh_token.view(), FakeSocialApis::kXRotatedRefresh);
  EXPECT_EQ(renewed->expires, kNow + 7'200'000);
  EXPECT_EQ(renewed->account, "newsdesk");
  EXPECT_EQ(social_.requests(SocialEndpoint::XToken).size(), 1u);
  // The renewed tokens must be in the store as well as in the returned value, since the refresh
  // token has been replaced by a new one.
  EXPECT_EQ(stored("x"), stored_form("x", "secret-x", FakeSocialApis::kXFreshAccess, FakeSocialApis::kXRotatedRefresh,
                                     kNow + 7'200'000, "newsdesk"));
}

TEST_F(OAuthNetwork, TheNewExpiryFollowsExpiresInCappedAtADayAndAnHourWithoutAWholeNumber) {
  // The lifetime is in milliseconds. 90,000 s is cut to 86,400 s, which gives 86,400,000. Zero is
  // a whole number and is taken as it stands, while -1, 3600.5 and the string "3600" fall back to
  // the hour. Zero has to stay last, because the check after the loop uses the record it leaves.
  const struct {
    const char* name;
    std::optional<Json> expires_in;
    std::uint64_t lifetime;
  } cases[] = {
      {"90,000 s", Json(90'000), 86'400'000},  {"missing", std::nullopt, 3'600'000},
      {"a string", Json("3600"), 3'600'000},   {"negative", Json(-1), 3'600'000},
      {"a fraction", Json(3600.5), 3'600'000}, {"null", Json(nullptr), 3'600'000},
      {"3,600 s", Json(3600), 3'600'000},      {"zero", Json(0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_expired_x();
    Json answer = {{"access_token", "x-new-access"}, {"token_type", "bearer"}};
    // Without a value the member is left out altogether, which is a different case from the
    // explicit null in the table.
    if (c.expires_in) answer["expires_in"] = *c.expires_in;
    social_.queue(SocialEndpoint::XToken, FakeAnswer::json(200, answer));
    // The expiry counts from the time after the answer came.
    now_ = kNow + 5;
    auto renewed = refresh("x");
    // Back to the start for the next round and for the check after the loop.
    now_ = kNow;
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_EQ(renewed->expires, kNow + 5 + c.lifetime);
    EXPECT_EQ(load_oauth_credentials(*store_, "x")->expires, kNow + 5 + c.lifetime);
  }
  // Zero (the last case) left the record at its limit: the next use refreshes again.
  const std::size_t before = social_.requests().size();
  // The record expires at kNow + 5 and the clock stands at kNow again: 5 ms are left, well within
  // the thirty seconds. Nothing is queued now, so the fake gives its own answer.
  ASSERT_TRUE(refresh("x"));
  EXPECT_EQ(social_.requests().size(), before + 1);
}

TEST_F(OAuthNetwork, TheFormCarriesItsFieldsInOrderAndTheSecretOnlyWhenThereIsOne) {
  // Form is a list of pairs, so the comparison covers the order of the fields too. The values hold
  // a space and the characters + & = % and /, which would arrive changed or split if they were not
  // encoded. An empty client secret must leave its field out, not send it empty.
  const struct {
    std::string provider;
    std::string client_secret;
    SocialEndpoint endpoint;
    Form form;
  } cases[] = {
      {"x",
       "s3cr+t &=",
       SocialEndpoint::XToken,
       {{"grant_type", "refresh_token"},
        {"refresh_token", "r/1 +&=%"},
        {"client_id", "client-x"},
        {"client_secret", "s3cr+t &="}}},
      {"x",
       "",
       SocialEndpoint::XToken,
       {{"grant_type", "refresh_token"}, {"refresh_token", "r/1 +&=%"}, {"client_id", "client-x"}}},
      {"youtube",
       "",
       SocialEndpoint::GoogleToken,
       {{"grant_type", "refresh_token"}, {"refresh_token", "r/1 +&=%"}, {"client_id", "client-youtube"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " with secret '" + c.client_secret + "'");
    // An expiry of 0 is long past, so each round has to send a request.
    plant(c.provider, stored_form(c.provider, c.client_secret, "old", "r/1 +&=%", 0, "someone"));
    // The fake keeps the requests of earlier rounds, and two cases share the X endpoint, so the
    // count is compared with the one before.
    const std::size_t before = social_.requests(c.endpoint).size();
    auto renewed = refresh(c.provider);
    ASSERT_TRUE(renewed) << renewed.error();
    const auto sent = social_.requests(c.endpoint);
    ASSERT_EQ(sent.size(), before + 1);
    const auto& request = sent.back();
    EXPECT_EQ(request.raw.method, "POST");
    EXPECT_EQ(request.form(), c.form);
    EXPECT_EQ(request.raw.header("Content-Type"), "application/x-www-form-urlencoded");
    // The client secret travels in the form and must not be sent a second time in a header.
    EXPECT_EQ(request.raw.header_count("Authorization"), 0u);
    EXPECT_EQ(renewed->client_secret.view(), c.client_secret);
  }
  // Google's answer has no refresh token: the old one stays, stored.
  EXPECT_EQ(load_oauth_credentials(*store_, "youtube")->refresh_token.view(), "r/1 +&=%");
  EXPECT_EQ(load_oauth_credentials(*store_, "youtube")->access_token.view(), FakeSocialApis::kGoogleFreshAccess);
}

TEST_F(OAuthNetwork, AFailedRefreshLeavesTheStoredRecordAsItWas) {
  // A body that does not parse gives the invalid-response message. One that parses but has no
  // non-empty string as access token, the array included, gives the incomplete one. With status
  // 400 the body does hold an access token, which must be ignored.
  const struct {
    const char* name;
    FakeAnswer answer;
    std::string message;
  } cases[] = {
      {"status 400", FakeAnswer::json(400, {{"error", "invalid_grant"}, {"access_token", "leaked"}}),
       oauth_status_message(400)},
      {"an empty body", FakeAnswer::text(200, "", "application/json"), std::string(kInvalidResponse)},
      {"not JSON", FakeAnswer::text(200, "{\"access_token\":", "application/json"), std::string(kInvalidResponse)},
      {"no access token", FakeAnswer::json(200, {{"refresh_token", "new"}}), std::string(kRefreshIncomplete)},
      {"a number as access token", FakeAnswer::json(200, {{"access_token", 12}}), std::string(kRefreshIncomplete)},
      {"an empty access token", FakeAnswer::json(200, {{"access_token", ""}, {"refresh_token", "new"}}),
       std::string(kRefreshIncomplete)},
      {"an array", FakeAnswer::json(200, Json::array({"access_token"})), std::string(kRefreshIncomplete)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_expired_x();
    // Some of the failing answers carry a new refresh token. Comparing the whole text shows that
    // it was not stored on its own.
    const std::string before = stored("x");
    social_.queue(SocialEndpoint::XToken, c.answer);
    auto renewed = refresh("x");
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), c.message);
    EXPECT_EQ(stored("x"), before);
  }
  // The table takes its expected text from oauth_status_message itself, so the wording is pinned
  // here.
  EXPECT_EQ(oauth_status_message(400),
            "Service returned HTTP 400. Check app registration, granted scopes, API access and account billing. No "
            "automatic publish retry.");
}

TEST_F(OAuthNetwork, ARefreshWithoutARefreshTokenOrAnAnswerSaysWhatToDo) {
  // Expiring at kNow the record is due, but its refresh token is empty, so the refresh has to fail
  // before any request is made.
  plant("x", stored_form("x", "secret-x", "old", "", kNow, "newsdesk"));
  EXPECT_EQ(refresh("x").error(), "Authorization expired. Connect this account again.");
  EXPECT_TRUE(social_.requests().empty());
  EXPECT_EQ(refresh("youtube").error(), "Connect this OAuth account first");
  // Provider names are matched by case: "X" is refused as unknown, although a record for "x" is
  // stored.
  EXPECT_EQ(refresh("X").error(),
            "This provider has no native OAuth adapter yet. Use its website through desktop control.");

  plant_expired_x();
  const std::string before = stored("x");
  // A copy, so that the fixture's own options still lead to the fake. The entry sends connections
  // for the API host's port 443 to a loopback port where nobody listens.
  HttpClientOptions nowhere = options_;
  nowhere.connect_to = {fmt::format("{}:443:127.0.0.1:{}", FakeSocialApis::kXApiHost, test::closed_loopback_port())};
  EXPECT_EQ(refresh_oauth_token(OAuthContext{*store_, nowhere, [] { return kNow; }}, "x").error(),
            kOAuthOutcomeUnknown);
  // Without an answer nothing is known of the new tokens, so the old record has to stay as it was.
  EXPECT_EQ(stored("x"), before);
}

TEST_F(OAuthNetwork, TheRewriteKeepsOnlyTheSevenFields) {
  // The scope member is added at the end of the object. The check below compares the whole text,
  // so any trace of it would show.
  plant("x", stored_form("x", "secret-x", "old", "x-old-refresh", 0, "newsdesk", R"(,"scope":"tweet.write")"));
  ASSERT_TRUE(refresh("x"));
  EXPECT_EQ(stored("x"), stored_form("x", "secret-x", FakeSocialApis::kXFreshAccess, FakeSocialApis::kXRotatedRefresh,
                                     kNow + 7'200'000, "newsdesk"));
}

TEST_F(OAuthNetwork, RenewedTokensThatCannotBeStoredAskToReconnect) {
  plant_expired_x();
  const std::string before = stored("x");
  // Past what one entry of the store can hold.
  social_.queue(SocialEndpoint::XToken, FakeAnswer::json(200, {{"access_token", std::string(1400, 'a')}}));
  // The token's 1,400 characters take 2,800 bytes as UTF-16, more than the 2,560 an entry holds,
  // even before the other members are added. The service has already answered, so it is the write
  // that fails.
  EXPECT_EQ(refresh("x").error(), "Cannot securely store OAuth credentials. Reconnect this account.");
  EXPECT_EQ(stored("x"), before);
}

TEST_F(OAuthNetwork, TheIdentityIsTheUserNameOrTheChannelTitle) {
  // Expected successes and failures share one column. The providers differ here: an X answer
  // without a user name is a failure, while a YouTube answer without a channel title is a success
  // with a fixed text. Cases without an answer get the fake's own.
  const struct {
    const char* name;
    std::string provider;
    std::optional<FakeAnswer> answer;
    Result<std::string> identity;
  } cases[] = {
      {"an X account", "x", std::nullopt, "newsdesk"},
      {"an X answer without a user name", "x", FakeAnswer::json(200, {{"data", {{"id", "1"}}}}),
       failure("X account identity unavailable")},
      {"an X user name of null", "x", FakeAnswer::json(200, {{"data", {{"username", nullptr}}}}),
       failure("X account identity unavailable")},
      {"an X answer without data", "x", FakeAnswer::json(200, {{"username", "newsdesk"}}),
       failure("X account identity unavailable")},
      {"an X token refused", "x", FakeAnswer::json(401, {{"title", "Unauthorized"}}),
       failure(oauth_status_message(401))},
      {"a channel", "youtube", std::nullopt, "Dorv Channel"},
      {"no channel", "youtube", FakeAnswer::json(200, {{"kind", "youtube#channelListResponse"}}),
       std::string(kYouTubeWithoutChannel)},
      {"an empty channel list", "youtube", FakeAnswer::json(200, {{"items", Json::array()}}),
       std::string(kYouTubeWithoutChannel)},
      {"a channel without a title", "youtube",
       FakeAnswer::json(200, {{"items", Json::array({{{"snippet", {{"description", "d"}}}}})}}),
       std::string(kYouTubeWithoutChannel)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SocialEndpoint endpoint = c.provider == "x" ? SocialEndpoint::XIdentity : SocialEndpoint::YouTubeChannels;
    if (c.answer) social_.queue(endpoint, *c.answer);
    const std::size_t before = social_.requests(endpoint).size();
    // The token is passed in and no record is planted, so the identity can be asked for before
    // anything is stored.
    EXPECT_EQ(fetch_account_identity(context(), c.provider, "access-of-" + c.provider), c.identity);
    const auto sent = social_.requests(endpoint);
    // One request per call, also when the service refuses the token: there is no second attempt.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().raw.method, "GET");
    EXPECT_EQ(sent.back().raw.header("Authorization"), "Bearer access-of-" + c.provider);
    EXPECT_EQ(sent.back().raw.query, c.provider == "x" ? "" : "part=snippet&mine=true");
  }
}

}  // namespace
}  // namespace dorv
