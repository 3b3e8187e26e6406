// The routing preview against the fake providers: the gate, the catalogue refresh under its time
// limit, and the router's first twelve candidates. It never calls a model or announces a route.
#include "routing/routing_preview.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routing_fixture.h"
#include "vault/connections.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeRoute;
using test::kTestNow;
using test::test_slot;

using test::kLlama;
using test::kPatience;
constexpr std::string_view kLlamaSmall = "llama-3.1-8b-instant";
constexpr std::string_view kLlamaVision = "llama-4-scout-17b-16e-instruct";

class RoutingPreviewTest : public test::RoutingTest {
 protected:
  void add(const Slot& slot) { add_connection(slot, "gsk_key-" + slot.id, ++created_); }

  Result<Json> preview(std::string_view text, RequestTraits traits = {},
                       std::chrono::milliseconds limit = kPreviewRefreshLimit) {
    return routing_preview(gate_, context(), text, traits, limit);
  }

  // The (slotId, model) pairs of a preview, in order.
  static std::vector<std::pair<std::string, std::string>> pairs(const Json& preview) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const Json& entry : preview) found.emplace_back(entry["slotId"], entry["model"]);
    return found;
  }

  // Neither an announced route nor a model call.
  void expect_no_route() {
    EXPECT_TRUE(events().empty());
    for (const auto& request : fakes_.requests()) EXPECT_NE(request.route, FakeRoute::Call) << request.path;
  }

  TaskGate gate_;
  std::uint64_t created_ = 1'000;
};

TEST_F(RoutingPreviewTest, BusyGateIsRefusedWithoutTouchingAnything) {
  Slot stale = test_slot("groq-a", Provider::Groq, {std::string(kLlama)});
  stale.catalog_at = kTestNow - 3'600'000;
  add(stale);
  const auto held = gate_.try_acquire();
  ASSERT_TRUE(held.has_value());

  const auto result = preview("hello");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "A task is running");
  EXPECT_EQ(fakes_.request_count(), 0u);
}

// Nothing to offer is an answer, not a failure; the gate is free again afterwards.
TEST_F(RoutingPreviewTest, NoConnectionsAnswersAnEmptyArray) {
  const auto result = preview("hello");

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, Json::array());
  EXPECT_FALSE(gate_.is_taken());
  expect_no_route();
}

// Ten connections with two models each: twenty candidates, of which the first twelve come back in
// the router's order (the better model on every connection before the smaller one on any).
TEST_F(RoutingPreviewTest, TwentyCandidatesGiveTheFirstTwelve) {
  for (int index = 1; index <= 10; ++index) {
    add(test_slot(fmt::format("groq-{:02}", index), Provider::Groq, {std::string(kLlamaSmall), std::string(kLlama)}));
  }

  const auto result = preview("hello");

  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->size(), 12u);
  std::vector<std::pair<std::string, std::string>> expected;
  for (int index = 1; index <= 10; ++index) expected.emplace_back(fmt::format("groq-{:02}", index), kLlama);
  expected.emplace_back("groq-01", kLlamaSmall);
  expected.emplace_back("groq-02", kLlamaSmall);
  EXPECT_EQ(pairs(*result), expected);

  const Json& first = (*result)[0];
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"slotId", "provider", "ordinal", "model", "free", "reason"}));
  EXPECT_EQ(first["provider"], "groq");
  EXPECT_EQ(first["ordinal"], 1);
  EXPECT_EQ(first["free"], true);
  EXPECT_EQ(first["reason"], "User marked this API account as billing-disabled");
  EXPECT_EQ((*result)[11]["ordinal"], 2);
  expect_no_route();
}

struct PolicyCase {
  const char* name;
  std::optional<std::string> stored_policy;
  bool vision;
  std::vector<std::pair<std::string, std::string>> expected;
};

void PrintTo(const PolicyCase& given, std::ostream* out) { *out << given.name; }

class RoutingPreviewPolicy : public RoutingPreviewTest, public ::testing::WithParamInterface<PolicyCase> {};

// The preview ranks under the stored mode and the request's image need.
TEST_P(RoutingPreviewPolicy, FollowsTheStoredModeAndTheVisionFlag) {
  const PolicyCase& given = GetParam();
  Slot groq = test_slot("groq-a", Provider::Groq, {std::string(kLlama), std::string(kLlamaVision)});
  groq.vision_models = {std::string(kLlamaVision)};
  add(groq);
  Slot openai = test_slot("openai-a", Provider::OpenAi, {"gpt-5"});
  openai.vision_models = {"gpt-5"};
  add(openai);
  if (given.stored_policy) run("INSERT INTO route_prefs(id,value) VALUES(1,'" + *given.stored_policy + "')");

  const auto result = preview("describe this", {.image = given.vision});

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(pairs(*result), given.expected);
}

INSTANTIATE_TEST_SUITE_P(
    RoutingPreview, RoutingPreviewPolicy,
    ::testing::Values(
        PolicyCase{"NoStoredPolicyIsFreeOnly",
                   std::nullopt,
                   false,
                   {{"groq-a", std::string(kLlamaVision)}, {"groq-a", std::string(kLlama)}}},
        PolicyCase{"FreeOnlyWithImage", R"({"mode":"free_only"})", true, {{"groq-a", std::string(kLlamaVision)}}},
        PolicyCase{"QualityPutsPaidFirst",
                   R"({"mode":"quality"})",
                   false,
                   {{"openai-a", "gpt-5"}, {"groq-a", std::string(kLlamaVision)}, {"groq-a", std::string(kLlama)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoutingPreviewTest, UnreadablePolicyEndsThePreview) {
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama)}));
  run(R"(INSERT INTO route_prefs(id,value) VALUES(1,'{}'))");

  const auto result = preview("hello");

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Invalid routing settings");
}

// The first stale connection is refreshed, the second one's provider never answers: the preview
// gives up at its limit with the time-out text, and the refreshed catalogue stays saved.
TEST_F(RoutingPreviewTest, HangingDiscoveryTimesOut) {
  for (const char* id : {"groq-a", "groq-b"}) {
    Slot stale = test_slot(id, Provider::Groq, {std::string(kLlama)});
    stale.catalog_at = kTestNow - 3'600'000;
    add(stale);
  }
  fakes_.queue_answer(
      Provider::Groq, FakeRoute::Models,
      FakeAnswer::json(200,
                       {{"object", "list"}, {"data", Json::array({Json{{"id", kLlama}}, Json{{"id", kLlamaSmall}}})}}));
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held());

  const auto result = preview("hello", {.image = true}, 300ms);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Model discovery timed out. Check Connections and retry; desktop control has not started.");
  EXPECT_FALSE(gate_.is_taken());
  auto slots = load_slots(*vault_db_);
  ASSERT_TRUE(slots.has_value());
  ASSERT_EQ(slots->size(), 2u);
  EXPECT_EQ((*slots)[0].models, (std::vector<std::string>{std::string(kLlamaSmall), std::string(kLlama)}));
  EXPECT_NE((*slots)[0].catalog_at, kTestNow - 3'600'000);
  EXPECT_EQ((*slots)[1].models, (std::vector<std::string>{std::string(kLlama)}));
  EXPECT_EQ((*slots)[1].catalog_at, kTestNow - 3'600'000);
  expect_no_route();
}

// A stop during the refresh is the refresh's failure, not a time-out.
TEST_F(RoutingPreviewTest, StopDuringTheRefreshAnswersStopped) {
  Slot stale = test_slot("groq-a", Provider::Groq, {std::string(kLlama)});
  stale.catalog_at = kTestNow - 3'600'000;
  add(stale);
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held());

  auto running = std::async(std::launch::async, [&] { return preview("hello"); });
  ASSERT_TRUE(fakes_.wait_for_held(1, kPatience));
  press_stop();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);

  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Stopped");
  EXPECT_FALSE(gate_.is_taken());
  expect_no_route();
}

}  // namespace
}  // namespace dorv
