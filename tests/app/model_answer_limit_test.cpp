// A model's answer through the whole program, in a harness process of its own whose memory is
// read: an answer of 200 MB is dropped as it arrives and refused as too large, where it used to
// be read whole (and take close to a gigabyte) before being refused, and the largest answer the
// program accepts, a picture of 28,000,000 Base64 characters inside its JSON, is still read.
#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.h"
#include "providers/model_failure.h"
#include "support/fake_providers.h"
#include "support/harness_process.h"
#include "support/session.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::FakeAnswer;
using test::FakeRoute;

// A model that the too-large answer sends into its cool-down, and one that answers afterwards.
constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kOtherModel = "llama-3.1-8b-instant";

// Without the limit the answer was read whole and took close to a gigabyte. AddressSanitizer's
// build grew by about 124 MB here: it keeps the buffers the body outgrew in its quarantine, and
// shadows what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostGrowthKib = 256 * 1024;
#else
constexpr long kMostGrowthKib = 64 * 1024;
#endif

class ModelAnswerLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    fakes_.set_answer(Provider::Groq, FakeRoute::Models,
                      FakeAnswer::json(200, {{"data", {{{"id", kModel}}, {{"id", kOtherModel}}}}}));
    ASSERT_TRUE(harness_.running());
    harness_.send(
        {{"id", 1}, {"cmd", "connect_key"}, {"args", {{"key", "gsk_limit_0123456789abcdef"}, {"nickname", ""}}}});
    auto connected = harness_.answer(1);
    ASSERT_TRUE(connected && connected->contains("ok")) << (connected ? connected->dump() : "no answer");
    connection_ = (*connected)["ok"][0]["id"];
  }
  void TearDown() override {
    if (!connection_.empty()) (void)make_secret_service_store()->erase(connection_, credential_service::kCompanion);
  }

  // The answer line of one ask on the connection and `model`.
  Json ask(int id, const char* model = kModel) {
    harness_.send(
        {{"id", id},
         {"cmd", "ask"},
         {"args",
          {{"taskId", "t"}, {"text", "hello"}, {"connectionId", connection_}, {"model", model}, {"screen", false}}}});
    return harness_.answer(id).value_or(Json());
  }

  test::TempFolder temp_{"dorv-answer-limit"};
  test::TestTls tls_{test::FakeProviders::tls_names()};
  test::FakeProviders fakes_{tls_};
  test::HarnessProcess harness_{
      test::harness_arguments(DORV_HARNESS_PATH, (temp_.path() / "data").string(), fakes_.client_options()),
      {"HOME=" + temp_.path().string()}};
  std::string connection_;
};

TEST_F(ModelAnswerLimit, A200MegabyteAnswerIsRefusedAsTooLargeWithoutFillingMemory) {
  // A first ask, so that what every ask allocates is in the peak before it is read.
  ASSERT_TRUE(ask(2).contains("ok"));
  const long before_kib = test::peak_memory_kib(harness_.pid());
  ASSERT_GT(before_kib, 0);

  const FakeAnswer ok = FakeAnswer::json(200, test::fake_call_answer(Provider::Groq, "OK"));
  fakes_.queue_answer(Provider::Groq, FakeRoute::Call,
                      FakeAnswer::padded(ok, 200'000'000, FakeAnswer::Length::Chunked));
  const Json refused = ask(3);
  ASSERT_TRUE(refused.contains("err")) << refused.dump().substr(0, 300);
  EXPECT_NE(refused["err"].get<std::string>().find(kTooLargeAnswerText), std::string::npos) << refused["err"];
  // The body grows to the limit's 30 MB (its buffer doubling on the way) and goes: about 32 MB
  // here.
  const long growth_kib = test::peak_memory_kib(harness_.pid()) - before_kib;
  EXPECT_LT(growth_kib, kMostGrowthKib) << "from " << before_kib << " KiB";
  EXPECT_LT(fakes_.padded_bytes_sent(), 50'000'000u) << "the transfer went on past the limit";

  // The largest answer anything accepts: a picture in the message beside its text (as
  // OpenRouter's image models answer).
  Json picture = test::fake_call_answer(Provider::Groq, "OK");
  picture["choices"][0]["message"]["images"] = Json::array(
      {{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + std::string(28'000'000, 'A')}}}}});
  fakes_.queue_answer(Provider::Groq, FakeRoute::Call, FakeAnswer::json(200, picture));
  const Json answered = ask(4, kOtherModel);
  EXPECT_TRUE(answered.contains("ok")) << answered.dump().substr(0, 300);
}

}  // namespace
}  // namespace dorv
