// The account-service client against the fake account service over HTTPS with the test authority,
// and the session's real Secret Service for the device token.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/account_client.h"
#include "account/account_vault_entry.h"
#include "platform/credential_store.h"
#include "support/fake_account_service.h"
#include "support/result_printing.h"
#include "support/session.h"

namespace dorv {
namespace {

using test::FakeAccountService;
using test::FakeAnswer;

// Expected when the answer has no JSON body to read, whatever its status: the empty 200, the HTML
// 502 and the redirect without a body all end in this sentence.
constexpr std::string_view kNotConfigured =
    "Dorv account service is not configured yet. Visit account.dorv.app for launch status.";
// Expected when an error answer is valid JSON but holds no error text to show, such as a number
// under "error" or an array in place of the object.
constexpr std::string_view kNotVerified = "Account access could not be verified.";
constexpr std::string_view kPath = "/api/desktop/chat";

class AccountClient : public ::testing::Test {
 protected:
  // Erases before the test as well as after it, because the store outlives the process: a token
  // left by an interrupted run would otherwise be found by WithoutAStoredTokenSendsNothing. The
  // result of the erase is ignored.
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    (void)AccountVaultEntry(*store_).erase();
  }
  void TearDown() override { (void)AccountVaultEntry(*store_).erase(); }

  // Asks for kPath with neither body nor token unless told otherwise. A test queues its answer for
  // that same path before calling.
  Result<Json> call(std::string_view method, const Json* body = nullptr, TokenUse token = TokenUse::Without) {
    return account_call(context(), method, kPath, body, token);
  }
  // Built anew for each call, so a change a test makes to settings_ applies to its next call.
  AccountContext context() const { return {*store_, settings_, FakeAccountService::kOrigin}; }

  // The order of these members matters: service_ is constructed from tls_, and settings_ is read
  // from service_. Destruction runs in reverse, so the service is gone before the TLS material it
  // was given.
  test::TestTls tls_{FakeAccountService::tls_names()};
  FakeAccountService service_{tls_};
  HttpClientOptions settings_ = service_.client_options();
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
};

// Rows pair one queued answer with either a value or a failure sentence. The body counts for more
// than the status in the redirect rows: a 302 with an "error" string gives that string, while one
// without a body gives kNotConfigured.
TEST_F(AccountClient, TurnsEachAnswerIntoAValueOrOneSentence) {
  // One byte per character, so the 400-character limit and substr(0, 400) agree here. The test
  // below covers text where they differ.
  const std::string long_error(1000, 'e');
  const struct {
    const char* name;
    FakeAnswer answer;
    Result<Json> expected;
  } cases[] = {
      {"2xx array", FakeAnswer::json(200, Json::array({1, "two"})), Json::array({1, "two"})},
      {"2xx string", FakeAnswer::json(201, "saved"), Json("saved")},
      {"2xx empty body", FakeAnswer::text(200, "", "application/json"), failure(kNotConfigured)},
      {"404 string error", FakeAnswer::json(404, {{"error", "That pairing expired."}}),
       failure("That pairing expired.")},
      {"404 number error", FakeAnswer::json(404, {{"error", 17}}), failure(kNotVerified)},
      {"404 array body", FakeAnswer::json(404, Json::array({"error"})), failure(kNotVerified)},
      {"502 HTML page", FakeAnswer::text(502, "<html><body>Bad gateway</body></html>", "text/html"),
       failure(kNotConfigured)},
      {"long error cut to 400 characters", FakeAnswer::json(400, {{"error", long_error}}),
       failure(long_error.substr(0, 400))},
      {"redirect with JSON error",
       FakeAnswer::json(302, {{"error", "Moved"}}).with_header("Location", "https://account.dorv.app/elsewhere"),
       failure("Moved")},
      {"redirect without body", FakeAnswer::redirect("https://account.dorv.app/elsewhere"), failure(kNotConfigured)},
  };
  for (const auto& c : cases) {
    // Queued just before its call, so that each row consumes its own answer.
    service_.queue("GET", std::string(kPath), c.answer);
    EXPECT_EQ(call("GET"), c.expected) << c.name;
  }
  // A redirect is an answer, never a way elsewhere: nothing but the calls themselves reached the service.
  for (const auto& request : service_.requests()) EXPECT_EQ(request.path, kPath);
}

// 500 two-byte letters make 1000 bytes. The limit of 400 characters therefore keeps 800 bytes; a
// cut at 400 bytes would leave just 200 letters and fail the comparison.
TEST_F(AccountClient, CutsALongErrorByCharactersNotBytes) {
  std::string persian;
  for (int i = 0; i < 500; ++i) persian += "\xd8\xb3";  // U+0633, two bytes each
  service_.queue("DELETE", std::string(kPath), FakeAnswer::json(409, {{"error", persian}}));
  EXPECT_EQ(call("DELETE"), failure(persian.substr(0, 800)));
}

// GET, PUT and DELETE go out as they are, and the other methods in the table, the lower-case "get"
// among them, become POST. Without a body, everything but GET sends an empty object.
TEST_F(AccountClient, SendsTheMethodAndBodyAsTheTableSays) {
  const Json body{{"id", "t1"}};
  const struct {
    const char* method;
    const Json* body;
    const char* sent_method;
    const char* sent_body;
  } cases[] = {
      {"GET", &body, "GET", ""},  // a GET never carries a body, even one given
      {"GET", nullptr, "GET", ""},         {"PUT", &body, "PUT", R"({"id":"t1"})"},
      {"DELETE", nullptr, "DELETE", "{}"}, {"PATCH", &body, "POST", R"({"id":"t1"})"},
      {"PATCH", nullptr, "POST", "{}"},    {"get", nullptr, "POST", "{}"},
      {"POST", nullptr, "POST", "{}"},
  };
  for (const auto& c : cases) {
    const std::string asked = std::string(c.method) + (c.body ? " with a body" : " without one");
    // Queued under the method expected on the wire, not the one asked for: the PATCH rows wait for
    // a POST.
    service_.queue(c.sent_method, std::string(kPath), FakeAnswer::json(200, Json::object()));
    // Has to stop the test on failure, because back() below needs a recorded request and might
    // otherwise show the one from the previous row.
    ASSERT_TRUE(call(c.method, c.body)) << asked;
    const auto sent = service_.requests().back();
    EXPECT_EQ(sent.method, c.sent_method) << asked;
    EXPECT_EQ(sent.body, c.sent_body) << asked;
    // The first character of sent_body is the terminator when no body is expected, which makes the
    // expected type "". A missing header also reads as "", so GET must come without a content
    // type.
    EXPECT_EQ(sent.header("Content-Type").value_or(""), *c.sent_body ? "application/json" : "") << asked;
    EXPECT_FALSE(sent.header("Authorization")) << asked;
  }
}

// SetUp has emptied the vault entry, so the token lookup fails. The request count shows that this
// ends the call before anything goes out, rather than sending it without authorization.
TEST_F(AccountClient, WithoutAStoredTokenSendsNothing) {
  EXPECT_EQ(call("GET", nullptr, TokenUse::WithDeviceToken), failure(kSignInFirst));
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(AccountClient, SendsTheStoredTokenAsBearer) {
  ASSERT_TRUE(AccountVaultEntry(*store_).store(FakeAccountService::kToken));
  service_.queue("GET", std::string(kPath), FakeAnswer::json(200, {{"messages", Json::array()}}));
  ASSERT_TRUE(call("GET", nullptr, TokenUse::WithDeviceToken));
  const auto sent = service_.requests().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + std::string(FakeAccountService::kToken));
  // Counted separately, since comparing one header value would not reveal a second Authorization
  // line.
  EXPECT_EQ(sent.header_count("Authorization"), 1u);
}

TEST_F(AccountClient, ANetworkFailureSaysTheServiceCannotBeReached) {
  // Sends connections meant for the service's host on port 443 to a loopback port where nothing
  // listens, so the connection itself fails.
  settings_.connect_to = {std::string(FakeAccountService::kHost) +
                          ":443:127.0.0.1:" + std::to_string(test::closed_loopback_port())};
  EXPECT_EQ(call("GET"), failure(kAccountUnreachable));
  // An authority the service's certificate does not come from is no connection either.
  settings_ = service_.client_options();
  // The options were restored first; with the closed port still set, the call would fail for that
  // reason and the certificate check would go untested.
  settings_.ca_file = std::nullopt;
  EXPECT_EQ(call("GET"), failure(kAccountUnreachable));
}

}  // namespace
}  // namespace dorv
