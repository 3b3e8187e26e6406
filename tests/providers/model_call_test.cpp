// A model call raced against the runtime's stop signal.
#include "providers/model_call.h"

#include <gtest/gtest.h>

#include <future>

#include "common/task_control.h"
#include "fake_providers_fixture.h"
#include "providers/model_response.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeRoute;

// Bounds the waits of these tests so that a fault fails them instead of hanging the run; they are
// not speed checks.
constexpr auto kPatience = 20s;

class ModelCallTest : public test::FakeProvidersTest {
 protected:
  const ModelCall call_{.provider = Provider::Anthropic, .model = "claude-sonnet-4-5", .prompt = "hi"};
  const SecretString key_{"key"};
};

// The stop drops the transfer itself: the fake, still holding its answer, sees the client leave.
TEST_F(ModelCallTest, StopEndsAHeldCallAndDropsTheTransfer) {
  fakes_.set_answer(Provider::Anthropic, FakeRoute::Call, FakeAnswer::held());
  StopSignal stop;
  const StopSignal::Waiter waiter = stop.waiter();
  auto running =
      std::async(std::launch::async, [&] { return call_model(*http_, call_, key_, [&] { return waiter.stopped(); }); });
  ASSERT_TRUE(fakes_.wait_for_held(1, kPatience));

  stop.notify_waiters();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<ModelCallStopped>(running.get()));
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, kPatience));
  EXPECT_EQ(fakes_.request_count(), 1u);
}

TEST_F(ModelCallTest, HeldCallAnswersOnceReleased) {
  fakes_.queue_answer(Provider::Anthropic, FakeRoute::Call,
                      FakeAnswer::held(FakeAnswer::json(200, test::fake_call_answer(Provider::Anthropic, "later"))));
  StopSignal stop;
  const StopSignal::Waiter waiter = stop.waiter();
  auto running =
      std::async(std::launch::async, [&] { return call_model(*http_, call_, key_, [&] { return waiter.stopped(); }); });
  ASSERT_TRUE(fakes_.wait_for_held(1, kPatience));
  fakes_.release_held();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  const ModelCallOutcome outcome = running.get();
  ASSERT_TRUE(std::holds_alternative<ModelAnswer>(outcome));
  EXPECT_EQ(std::get<ModelAnswer>(outcome).text, "later");
}

// A stop that came before the call sends nothing at all.
TEST_F(ModelCallTest, StoppedBeforeItStartsSendsNothing) {
  StopSignal stop;
  const StopSignal::Waiter waiter = stop.waiter();
  stop.notify_waiters();
  EXPECT_TRUE(
      std::holds_alternative<ModelCallStopped>(call_model(*http_, call_, key_, [&] { return waiter.stopped(); })));
  EXPECT_EQ(fakes_.request_count(), 0u);
}

// The answer's body is held to the call's limit: the largest answer anything accepts, a picture of
// 28,000,000 Base64 characters inside its JSON, is read whole; a longer body is dropped as it
// arrives, whether it declares its length or comes in chunks, and the call answers the too-large
// failure; a failed status whose body is too long is classified from its status and headers.
TEST_F(ModelCallTest, AnAnswerPastTheBodyLimitIsDroppedAsItArrives) {
  using Length = FakeAnswer::Length;
  constexpr std::size_t kLimit = kModelAnswerBodyLimit;
  constexpr std::size_t k200Mb = 200'000'000;
  const ModelCall groq{.provider = Provider::Groq, .model = "llama-3.3-70b-versatile", .prompt = "hi"};
  const ModelCall gemini{.provider = Provider::Gemini, .model = "gemini-2.5-flash", .prompt = "hi"};
  const FakeAnswer ok = FakeAnswer::json(200, test::fake_call_answer(Provider::Groq, "OK"));
  const FakeAnswer busy =
      FakeAnswer::json(429, test::fake_error_body({{"message", "slow down"}})).with_header("retry-after", "7");
  Json picture = test::fake_call_answer(Provider::Gemini, "Here it is.");
  picture["candidates"][0]["content"]["parts"].push_back(
      {{"inlineData", {{"mimeType", "image/png"}, {"data", std::string(28'000'000, 'A')}}}});

  const struct {
    const char* what;
    const ModelCall& call;
    FakeAnswer answer;
    ModelOutcome expected;
  } cases[] = {
      {"the largest picture answer", gemini, FakeAnswer::json(200, picture), "Here it is."},
      {"exactly the limit, declared", groq, FakeAnswer::padded(ok, kLimit, Length::Declared), "OK"},
      {"exactly the limit, in chunks", groq, FakeAnswer::padded(ok, kLimit, Length::Chunked), "OK"},
      {"a byte past it, declared", groq, FakeAnswer::padded(ok, kLimit + 1, Length::Declared),
       std::unexpected(too_large_answer_failure())},
      {"a byte past it, in chunks", groq, FakeAnswer::padded(ok, kLimit + 1, Length::Chunked),
       std::unexpected(too_large_answer_failure())},
      {"200 MB, declared", groq, FakeAnswer::padded(ok, k200Mb, Length::Declared),
       std::unexpected(too_large_answer_failure())},
      {"200 MB, in chunks", groq, FakeAnswer::padded(ok, k200Mb, Length::Chunked),
       std::unexpected(too_large_answer_failure())},
      {"a 429 with 200 MB of body", groq, FakeAnswer::padded(busy, k200Mb, Length::Chunked),
       std::unexpected(classify_failed_response(Provider::Groq, 429, "7", ""))},
  };
  EXPECT_EQ(too_large_answer_failure().category, FailureCategory::Response);
  for (const auto& c : cases) {
    fakes_.queue_answer(c.call.provider, FakeRoute::Call, c.answer);
    const std::size_t before = fakes_.padded_bytes_sent();
    const ModelCallOutcome outcome = call_model(*http_, c.call, key_);
    const std::size_t sent = fakes_.padded_bytes_sent() - before;
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<ModelAnswer>(outcome))
          << c.what << ": " << std::get<ModelFailure>(outcome).message;
      EXPECT_EQ(std::get<ModelAnswer>(outcome).text, *c.expected) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ModelFailure>(outcome)) << c.what;
    EXPECT_EQ(std::get<ModelFailure>(outcome), c.expected.error()) << c.what;
    // The transfer ended at the limit (what the sockets held on the way aside), not at the end.
    EXPECT_LT(sent, kLimit + 16'000'000) << c.what;
  }
}

}  // namespace
}  // namespace dorv
