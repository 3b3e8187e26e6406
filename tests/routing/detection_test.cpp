#include "routing/detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "routing/routing_fixture.h"

namespace dorv {
namespace {

using test::data_list;
using test::FakeAnswer;
using test::FakeRoute;

Json gemini_model(std::string name, std::vector<std::string> methods) {
  return {{"name", std::move(name)}, {"supportedGenerationMethods", std::move(methods)}};
}

class DetectionTest : public test::RoutingTest {
 protected:
  Result<Slot> detect(std::string_view key, std::string_view nickname = "") {
    return detect_provider(*http_, SecretString(key), nickname, {.clock = [] { return test::kTestNow; }});
  }

  // The providers that received a first probe, in the order they received it.
  std::vector<Provider> probed() {
    std::vector<Provider> order;
    for (const auto& request : fakes_.requests()) {
      if (request.route == FakeRoute::Models || request.route == FakeRoute::Key) order.push_back(*request.provider);
    }
    return order;
  }
};

TEST_F(DetectionTest, KeyFormPutsItsProviderFirstAndKeepsTheRestInPlace) {
  using enum Provider;
  struct Case {
    std::string key;
    std::vector<Provider> order;
  };
  const std::vector<Case> cases = {
      {"AIzaSyExample", {Gemini, Groq, OpenRouter, OpenAi, Anthropic, DeepSeek, Xai}},
      {"sk-or-v1-abc", {OpenRouter, Gemini, Groq, OpenAi, Anthropic, DeepSeek, Xai}},
      {"sk-ant-api03-abc", {Anthropic, Gemini, Groq, OpenRouter, OpenAi, DeepSeek, Xai}},
      {"gsk_abcdef", {Groq, Gemini, OpenRouter, OpenAi, Anthropic, DeepSeek, Xai}},
      {"xai-abcdef", {Xai, Gemini, Groq, OpenRouter, OpenAi, Anthropic, DeepSeek}},
      {"sk-", {OpenAi, Gemini, Groq, OpenRouter, Anthropic, DeepSeek, Xai}},
      {"sk-proj-abc", {OpenAi, Gemini, Groq, OpenRouter, Anthropic, DeepSeek, Xai}},
      {"sk", {Gemini, Groq, OpenRouter, OpenAi, Anthropic, DeepSeek, Xai}},
      {"s", {Gemini, Groq, OpenRouter, OpenAi, Anthropic, DeepSeek, Xai}},
      {"aiza-lower-case", {Gemini, Groq, OpenRouter, OpenAi, Anthropic, DeepSeek, Xai}},
  };
  for (const auto& c : cases) {
    const auto order = detection_order(c.key);
    EXPECT_EQ(std::vector<Provider>(order.begin(), order.end()), c.order) << c.key;
  }
}

TEST_F(DetectionTest, ProbesGoOutInDetectionOrderOneAtATime) {
  // Every fake lists nothing, so every provider is tried.
  auto slot = detect("sk-or-v1-abc");
  ASSERT_FALSE(slot.has_value());
  EXPECT_EQ(slot.error(), kDetectionRefusedText);
  using enum Provider;
  EXPECT_EQ(probed(), (std::vector<Provider>{OpenRouter, Gemini, Groq, OpenAi, Anthropic, DeepSeek, Xai}));
  // The OpenRouter answer had no data.label, so its catalogue was never asked for.
  EXPECT_TRUE(fakes_.requests(OpenRouter, FakeRoute::ModelsUser).empty());
}

TEST_F(DetectionTest, FailureTextFollowsTheFlags) {
  struct Case {
    const char* name;
    std::vector<std::pair<Provider, FakeAnswer>> answers;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"403 beats a dropped connection",
       {{Provider::Groq, FakeAnswer::json(403, {})}, {Provider::OpenAi, FakeAnswer::close_before_status()}},
       kDetectionRestrictedText},
      {"a dropped connection alone", {{Provider::DeepSeek, FakeAnswer::close_before_status()}}, kDetectionNetworkText},
      {"every provider says 401",
       {{Provider::Gemini, FakeAnswer::json(401, {})},
        {Provider::Groq, FakeAnswer::json(401, {})},
        {Provider::OpenAi, FakeAnswer::json(401, {})},
        {Provider::Anthropic, FakeAnswer::json(401, {})},
        {Provider::DeepSeek, FakeAnswer::json(401, {})},
        {Provider::Xai, FakeAnswer::json(401, {})}},
       kDetectionRefusedText},
      {"429, 500 and an unreadable body set no flag",
       {{Provider::Gemini, FakeAnswer::json(429, {})},
        {Provider::Groq, FakeAnswer::json(500, {})},
        {Provider::Xai, FakeAnswer::text(200, "not json")}},
       kDetectionRefusedText},
  };
  for (const auto& c : cases) {
    test::TestTls tls{test::FakeProviders::tls_names()};
    test::FakeProviders fakes{tls};
    for (const auto& [provider, answer] : c.answers) {
      fakes.set_answer(provider, provider == Provider::OpenRouter ? FakeRoute::Key : FakeRoute::Models, answer);
    }
    auto http = HttpClient::create(fakes.client_options()).value();
    auto slot = detect_provider(*http, SecretString("some-key"), "");
    ASSERT_FALSE(slot.has_value()) << c.name;
    EXPECT_EQ(slot.error(), c.text) << c.name;
  }
}

TEST_F(DetectionTest, ProviderListingOnlyNonChatModelsIsSkipped) {
  fakes_.set_answer(Provider::OpenAi, FakeRoute::Models,
                    FakeAnswer::json(200, data_list({"text-embedding-3-small", "whisper-1", "tts-1-hd", "dall-e-3"})));
  fakes_.set_answer(Provider::DeepSeek, FakeRoute::Models,
                    FakeAnswer::json(200, data_list({"deepseek-reasoner", "deepseek-chat", "deepseek-chat"})));
  auto slot = detect("sk-abcdefgh1234", "work");
  ASSERT_TRUE(slot.has_value()) << slot.error();
  EXPECT_EQ(slot->provider, Provider::DeepSeek);
  EXPECT_EQ(slot->models, (std::vector<std::string>{"deepseek-chat", "deepseek-reasoner"}));
  EXPECT_TRUE(slot->vision_models.empty());
  EXPECT_EQ(slot->credit_label, "Paid balance is on your provider account");
  // DeepSeek accepted: the providers after it were never asked.
  EXPECT_TRUE(fakes_.requests(Provider::Xai, FakeRoute::Models).empty());
}

TEST_F(DetectionTest, AcceptedKeyBuildsACompleteNewConnection) {
  fakes_.set_answer(Provider::OpenAi, FakeRoute::Models,
                    FakeAnswer::json(200, data_list({"o3", "gpt-4o-mini", "gpt-4o", "o1", "gpt-4.1-mini", "o4-mini",
                                                     "gpt-4o", "gpt-image-1", "omni-moderation-latest"})));
  const std::string nickname(100, 'n');
  auto slot = detect("sk-proj-abcdefghijklmnop", nickname);
  ASSERT_TRUE(slot.has_value()) << slot.error();
  EXPECT_EQ(slot->provider, Provider::OpenAi);
  EXPECT_EQ(slot->models, (std::vector<std::string>{"gpt-4.1-mini", "gpt-4o", "gpt-4o-mini", "o1", "o3", "o4-mini"}));
  EXPECT_EQ(slot->vision_models, (std::vector<std::string>{"gpt-4.1-mini", "gpt-4o", "gpt-4o-mini", "o3", "o4-mini"}));
  EXPECT_TRUE(slot->free_models.empty());
  EXPECT_EQ(slot->nickname, std::string(80, 'n'));
  EXPECT_EQ(slot->masked, "sk-p\u2026mnop");
  EXPECT_EQ(slot->cost_mode, "unknown");
  EXPECT_EQ(slot->quota_group, "");
  EXPECT_EQ(slot->catalog_at, test::kTestNow);
  EXPECT_EQ(slot->status, "ready");
  EXPECT_EQ(slot->retry_at, std::nullopt);
  EXPECT_EQ(slot->ordinal, 1u);
  EXPECT_FALSE(slot->credit_known);
  EXPECT_EQ(slot->credit_balance, std::nullopt);
  ASSERT_EQ(slot->id.size(), 36u);
  EXPECT_EQ(slot->id[14], '4');
  EXPECT_NE(std::string("89ab").find(slot->id[19]), std::string::npos);
  EXPECT_NE(slot->id, new_connection_id());
  // One probe: the key's form pointed at OpenAI.
  EXPECT_EQ(fakes_.request_count(), 1u);
  const auto requests = fakes_.requests(Provider::OpenAi, FakeRoute::Models);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-proj-abcdefghijklmnop");
}

TEST_F(DetectionTest, GeminiListsOnlyModelsThatGenerateContent) {
  Json models =
      Json::array({gemini_model("models/gemini-2.5-flash", {"generateContent", "countTokens"}),
                   gemini_model("models/text-embedding-004", {"generateContent"}),
                   gemini_model("models/gemini-legacy", {"countTokens"}), Json{{"name", "models/gemma-no-methods"}},
                   Json{{"supportedGenerationMethods", {"generateContent"}}},
                   gemini_model("models/models/gemma-3-27b-it", {"generateContent"})});
  fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(200, {{"models", models}}));
  auto slot = detect("AIzaSyA-example-key");
  ASSERT_TRUE(slot.has_value()) << slot.error();
  EXPECT_EQ(slot->models, (std::vector<std::string>{"gemini-2.5-flash", "gemma-3-27b-it"}));
  EXPECT_EQ(slot->vision_models, (std::vector<std::string>{"gemini-2.5-flash"}));
  EXPECT_EQ(slot->credit_label, "Allowance and billing are on your provider account");
  EXPECT_EQ(fakes_.requests(Provider::Gemini, FakeRoute::Models).at(0).header("x-goog-api-key"), "AIzaSyA-example-key");
}

Json openrouter_model(std::string id, Json pricing, std::vector<std::string> input = {"text"}) {
  return {{"id", std::move(id)},
          {"architecture", {{"input_modalities", std::move(input)}, {"output_modalities", {"text"}}}},
          {"pricing", std::move(pricing)}};
}

class OpenRouterDetectionTest : public DetectionTest {
 protected:
  void SetUp() override {
    DetectionTest::SetUp();
    serve_accepted_key();
  }
  // A key that OpenRouter accepts with a catalogue of eight models.
  void serve_accepted_key() {
    fakes_.set_answer(Provider::OpenRouter, FakeRoute::Key,
                      FakeAnswer::json(200, {{"data", {{"label", nullptr}, {"usage", 0}}}}));
    Json data = Json::array({
        openrouter_model("meta/free-chat:free", {{"prompt", "0"}, {"completion", "0"}, {"request", nullptr}}),
        openrouter_model("google/gemini-2.0-flash-001", {{"prompt", "0.0000001"}, {"completion", "0.0000004"}},
                         {"text", "image"}),
        openrouter_model("vision/almost-free", {{"prompt", "0"}, {"completion", "0.000"}, {"image", "0.0001"}},
                         {"image", "text"}),
        openrouter_model("numbers/not-strings", {{"prompt", 0}, {"completion", 0}}),
        openrouter_model("zero/every-price",
                         {{"prompt", "0.0"}, {"completion", "0"}, {"image", "0"}, {"request", "0"}}),
        Json{{"id", "no/pricing"}},
        openrouter_model("bad/price-text", {{"prompt", "free"}, {"completion", "0"}}),
        openrouter_model("openai/text-embedding-3", {{"prompt", "0"}, {"completion", "0"}}),
    });
    fakes_.set_answer(Provider::OpenRouter, FakeRoute::ModelsUser, FakeAnswer::json(200, {{"data", data}}));
  }
};

TEST_F(OpenRouterDetectionTest, ReadsTheUserCatalogueForVisionAndFreeModels) {
  fakes_.set_answer(Provider::OpenRouter, FakeRoute::Credits,
                    FakeAnswer::json(200, {{"data", {{"total_credits", 25}, {"total_usage", 4.5}}}}));
  auto slot = detect("sk-or-v1-0123456789");
  ASSERT_TRUE(slot.has_value()) << slot.error();
  EXPECT_EQ(slot->provider, Provider::OpenRouter);
  EXPECT_EQ(slot->models,
            (std::vector<std::string>{"bad/price-text", "google/gemini-2.0-flash-001", "meta/free-chat:free",
                                      "no/pricing", "numbers/not-strings", "vision/almost-free", "zero/every-price"}));
  EXPECT_EQ(slot->vision_models, (std::vector<std::string>{"google/gemini-2.0-flash-001", "vision/almost-free"}));
  EXPECT_EQ(slot->free_models, (std::vector<std::string>{"meta/free-chat:free", "zero/every-price"}));
  EXPECT_TRUE(slot->credit_known);
  EXPECT_EQ(slot->credit_balance, 20.5);
  EXPECT_EQ(slot->credit_label, "$20.50 account balance \u00b7 at connection time");
  EXPECT_EQ(fakes_.requests(Provider::OpenRouter, FakeRoute::ModelsUser).size(), 1u);
}

TEST_F(OpenRouterDetectionTest, CreditAnswersAndTheirLabels) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string label;
    bool known;
    std::optional<double> balance;
  };
  const std::vector<Case> cases = {
      {"overdrawn by less than half a cent",
       FakeAnswer::json(200, {{"data", {{"total_credits", 10}, {"total_usage", 10.004}}}}),
       "$0.00 account balance \u00b7 at connection time", true, 10 - 10.004},
      {"overdrawn", FakeAnswer::json(200, {{"data", {{"total_credits", 1}, {"total_usage", 2.5}}}}),
       "$-1.50 account balance \u00b7 at connection time", true, -1.5},
      {"server error", FakeAnswer::json(500, {}), "Account balance unavailable with this key", false, std::nullopt},
      {"dropped", FakeAnswer::close_before_status(), "Account balance unavailable with this key", false, std::nullopt},
      {"usage as text", FakeAnswer::json(200, {{"data", {{"total_credits", 10}, {"total_usage", "1"}}}}),
       "Balance is on your provider account", false, std::nullopt},
      {"not json", FakeAnswer::text(200, "<html>"), "Balance is on your provider account", false, std::nullopt},
  };
  for (const auto& c : cases) {
    fakes_.set_answer(Provider::OpenRouter, FakeRoute::Credits, c.answer);
    auto slot = detect("sk-or-v1-0123456789");
    ASSERT_TRUE(slot.has_value()) << c.name << ": " << slot.error();
    EXPECT_EQ(slot->credit_label, c.label) << c.name;
    EXPECT_EQ(slot->credit_known, c.known) << c.name;
    EXPECT_EQ(slot->credit_balance, c.balance) << c.name;
  }
}

TEST_F(OpenRouterDetectionTest, AKeyAnswerWithoutLabelOrAFailingCatalogueMovesOn) {
  struct Case {
    const char* name;
    FakeRoute route;
    FakeAnswer answer;
  };
  const std::vector<Case> cases = {
      {"no data.label", FakeRoute::Key, FakeAnswer::json(200, {{"data", {{"usage", 1}}}})},
      {"data not an object", FakeRoute::Key, FakeAnswer::json(200, {{"data", "label"}})},
      {"catalogue 500", FakeRoute::ModelsUser, FakeAnswer::json(500, {})},
      {"catalogue dropped", FakeRoute::ModelsUser, FakeAnswer::close_before_status()},
  };
  for (const auto& c : cases) {
    serve_accepted_key();
    fakes_.set_answer(Provider::OpenRouter, c.route, c.answer);
    fakes_.set_answer(
        Provider::Gemini, FakeRoute::Models,
        FakeAnswer::json(200, {{"models", {gemini_model("models/gemini-2.5-pro", {"generateContent"})}}}));
    auto slot = detect("sk-or-v1-0123456789");
    ASSERT_TRUE(slot.has_value()) << c.name << ": " << slot.error();
    EXPECT_EQ(slot->provider, Provider::Gemini) << c.name;
  }
  // A failing catalogue request sets no flag: with every other provider refusing, the text is the
  // plain refusal.
  fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(401, {}));
  fakes_.set_answer(Provider::OpenRouter, FakeRoute::ModelsUser, FakeAnswer::close_before_status());
  auto refused = detect("sk-or-v1-0123456789");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kDetectionRefusedText);
}

TEST_F(DetectionTest, CancellingDropsTheRequestInFlight) {
  fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::held());
  std::atomic<bool> cancel = false;
  std::thread canceller([&] {
    fakes_.wait_for_held(1, std::chrono::seconds(5));
    cancel = true;
  });
  auto slot = detect_provider(*http_, SecretString("AIzaSy-held"), "", {.cancelled = [&] { return cancel.load(); }});
  canceller.join();
  EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, std::chrono::seconds(5)));
  // Nothing after the cancelled probe.
  EXPECT_EQ(fakes_.request_count(), 1u);
}

TEST(ChatModelFilter, TellsChatModelsFromTheRest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gpt-4o", true},
      {"claude-sonnet-4-5", true},
      {"gemini-2.5-flash", true},
      {"llama-3.3-70b-versatile", true},
      {"text-embedding-004", false},
      {"Text-Embedding-3-Large", false},
      {"whisper-large-v3", false},
      {"gpt-4o-mini-tts", false},
      {"gpt-4o-audio-preview", false},
      {"gemini-2.5-flash-image", false},
      {"dall-e-3", false},
      {"omni-moderation-latest", false},
      {"gpt-4o-realtime-preview", false},
      {"gpt-4o-transcribe", false},
      {"computer-use-preview", false},
      {"o3-deep-research", false},
      {"antigravity-1", false},
      {"veo-3.0-generate", false},
      {"lyria-002", false},
      {"gemini-2.0-flash-live-001", false},
      {"gemini-2.5-flash-native-audio", false},
      {"gemini-robotics-er", false},
      {"playai-TTS", false},
      {"deliverance", true},  // "live" without the hyphen is still a chat model
  };
  for (const auto& [id, chat] : cases) EXPECT_EQ(is_chat_model(id), chat) << id;
}

TEST(VisionRule, ByProviderAndName) {
  const Json no_catalog;
  struct Case {
    Provider provider;
    std::string id;
    bool vision;
  };
  const std::vector<Case> cases = {
      {Provider::Gemini, "gemini-2.5-flash", true},
      {Provider::Gemini, "gemma-3-27b-it", false},
      {Provider::Groq, "llama-3.2-90b-vision", true},
      {Provider::Groq, "meta-llama/llama-4-scout", true},
      {Provider::Groq, "llama-3.3-70b", false},
      {Provider::OpenAi, "gpt-4.1-mini", true},
      {Provider::OpenAi, "o4-mini", true},
      {Provider::OpenAi, "o1", false},
      {Provider::OpenAi, "gpt-5-nano", true},
      {Provider::OpenAi, "GPT-4o", false},
      {Provider::Anthropic, "claude-3-haiku", true},
      {Provider::Anthropic, "claude-2.1", false},
      {Provider::Anthropic, "claude-instant-1.2", false},
      {Provider::DeepSeek, "deepseek-vision", false},
      {Provider::Xai, "grok-4", true},
      {Provider::Xai, "grok-2-vision-1212", true},
      {Provider::Xai, "grok-3", false},
      {Provider::OpenRouter, "openai/gpt-4o", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_vision_model(c.provider, c.id, no_catalog), c.vision) << c.id;
}

}  // namespace
}  // namespace dorv
