// A model call raced against the runtime's stop signal.
#include "providers/model_call.h"

#include <gtest/gtest.h>

#include <future>

#include "common/task_control.h"
#include "fake_providers_fixture.h"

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

}  // namespace
}  // namespace dorv
