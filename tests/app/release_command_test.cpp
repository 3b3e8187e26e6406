// The release check through the whole program on the headless shell, against the fake account
// service over HTTPS with the test authority: what the service publishes against the running
// version 0.10.19.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"
#include "support/fake_account_service.h"
#include "support/session.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::FakeAccountService;
using test::FakeAnswer;

constexpr const char* kReleasePath = "/api/release";
// Has to match the version the program reports for itself, since that version is what an answer
// without an update carries.
constexpr const char* kRunning = "0.10.19";

// The service is declared before the harness and after its TLS material, so the program ends
// first, then the service, then the certificates it uses. The harness is a pointer because its
// options come from the running service and are only put together in SetUp.
class ReleaseCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    StartupOptions options = testing::with_data_dir(temp_.path() / "data");
    options.http = service_.client_options();
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
  }

  // The answer has to be queued before the call, because the command sends its request while the
  // call runs.
  testing::HarnessAnswer check(FakeAnswer answer) {
    service_.queue("GET", kReleasePath, std::move(answer));
    return harness_->call("app_release");
  }

  test::TempFolder temp_{"dorv-release"};
  test::TestTls tls_{FakeAccountService::tls_names()};
  FakeAccountService service_{tls_};
  std::unique_ptr<testing::HarnessApp> harness_;
};

// Versions are compared part by part as numbers: 0.10.100 is newer than 0.10.19 because 100 > 19,
// although as text it would sort lower. Exactly three numbers are needed, a leading plus is
// accepted, and 4294967296, one more than 32 bits can hold, makes the version unusable. An
// unusable version is no error: it means no update.
TEST_F(ReleaseCommand, ComparesThePublishedVersionWithTheRunningOne) {
  const struct {
    const char* published;
    bool update;
  } cases[] = {
      {"0.10.20", true},  {"0.11.0", true},     {"1.0.0", true},   {"0.10.100", true},  // numbers, not text
      {"0.10.+20", true}, {"0.10.19", false},   {"0.9.99", false}, {"v0.10.20", false}, {"0.10.20-beta", false},
      {"0.10", false},    {"0.10.20.1", false}, {"0.10.+", false}, {"0.10.20 ", false}, {"0.10.4294967296", false},
  };
  for (const auto& c : cases) {
    const auto answer = check(FakeAnswer::json(200, {{"version", c.published}, {"notes", "x"}}));
    ASSERT_TRUE(answer.ok) << c.published << answer.value;
    // The published text comes back unchanged even when it is not a usable version, and the notes
    // are left out.
    EXPECT_EQ(answer.value, Json({{"update", c.update}, {"version", c.published}})) << c.published;
  }
  // The check asks with nothing of the program's own: no token, no body.
  for (const auto& request : service_.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, kReleasePath);
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(request.body, "");
  }
}

TEST_F(ReleaseCommand, AnAnswerWithoutAVersionOrARefusalIsNoUpdate) {
  // Without a usable answer the version reported is the running one, not the one in the body: the
  // 404 carries 0.10.20 and still yields 0.10.19.
  const Json no_update{{"update", false}, {"version", kRunning}};
  const struct {
    const char* name;
    FakeAnswer answer;
  } cases[] = {
      {"a number as version", FakeAnswer::json(200, {{"version", 10020}})},
      {"no version", FakeAnswer::json(200, Json::object())},
      {"an array", FakeAnswer::json(200, Json::array({"0.10.20"}))},
      {"404", FakeAnswer::json(404, {{"version", "0.10.20"}})},
      {"500 with an HTML page", FakeAnswer::text(500, "<html>oops</html>", "text/html")},
      {"a redirect is not followed", FakeAnswer::redirect("https://account.dorv.app/api/release/v2")},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.answer).value, no_update) << c.name;
}

// A success status promises a JSON document, so a body that does not parse is an error. The HTML
// page with status 500 in the test above counts as no update instead, so the status matters before
// the body does.
TEST_F(ReleaseCommand, AnAnswerThatIsNoDocumentFailsTheCheck) {
  const Json failed("Could not check for an update.");
  EXPECT_EQ(check(FakeAnswer::text(200, "<html><body>Soon</body></html>", "text/html")).value, failed);
  EXPECT_EQ(check(FakeAnswer::text(200, "", "application/json")).value, failed);
}

}  // namespace
}  // namespace dorv
