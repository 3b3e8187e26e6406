// The requests of a model call as they reach the fake providers: address, headers and body,
// compared as parsed JSON against the shape each provider family expects.
#include "providers/model_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_providers_fixture.h"
#include "providers/model_call.h"
#include "providers/prompts.h"

namespace dorv {
namespace {

using test::FakeProviderRequest;
using test::FakeProviders;
using test::FakeRoute;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Checks the requests made for a model call from both ends. The ModelRequestTest cases send a call
// through the client and compare what the fake received; the ModelRequestBody cases look at the
// built body or request without any network. make_call turns a table row into a call, and
// expected_body spells out the JSON by hand, taking only the choice of shape from request_family.
// The prompt, picture and key constants feed both sides of the comparison.
constexpr std::string_view kKey = "test-key-5d41402abc4b2a76";
const SecretString kSecretKey(kKey);
// The line break inside has to survive the JSON encoding, as the user text is compared whole.
constexpr std::string_view kPrompt = "Summarise the attached screen.\nThen stop.";
// A 1x1 PNG.
constexpr std::string_view kPixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
// The rule follows the prompt after exactly one line break; the tests compare for equality, so
// other spacing fails.
const std::string kGridUserText = std::string(kPrompt) + "\n" + std::string(kGridRule);

// Names the combinations of the three flags on ModelCall that the tables use. Answer sets none of
// them, and DiagnosticProject sets two.
enum class Kind { Answer, Project, Desktop, Diagnostic, DiagnosticProject };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Answer: return "answer";
    case Kind::Project: return "project";
    case Kind::Desktop: return "desktop";
    case Kind::Diagnostic: return "diagnostic";
    case Kind::DiagnosticProject: return "diagnostic project";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new kind has no label.
  return "?";
}

ModelCall make_call(Provider provider, std::string_view model, Kind kind, bool image) {
  ModelCall call{.provider = provider, .model = model, .prompt = kPrompt};
  if (image) call.image_base64 = kPixelPng;
  // DiagnosticProject turns on both this flag and the diagnostic one. The tables expect such a
  // call to keep the website prompt but take the 1024 limit of a diagnostic.
  call.project = kind == Kind::Project || kind == Kind::DiagnosticProject;
  call.desktop = kind == Kind::Desktop;
  call.diagnostic = kind == Kind::Diagnostic || kind == Kind::DiagnosticProject;
  return call;
}

// The user content of each family: the text first, the image (when given) second.
Json gemini_parts(std::string_view user, bool image) {
  // The explicit array matters: a braced list of pairs with string keys becomes an object, and the
  // parts must be a list even when there is only one.
  Json parts = Json::array({{{"text", user}}});
  if (image) parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", kPixelPng}}}});
  return parts;
}
Json anthropic_content(std::string_view user, bool image) {
  Json content = Json::array({{{"type", "text"}, {"text", user}}});
  if (image) {
    // The Base64 text goes in bare, with its media type in a field beside it; the chat shape below
    // packs both into one data URL.
    content.push_back(
        {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", kPixelPng}}}});
  }
  return content;
}
Json chat_content(std::string_view user, bool image) {
  // A list of parts even for text alone, so a request that sent the content as a plain string
  // would not match.
  Json content = Json::array({{{"type", "text"}, {"text", user}}});
  if (image) {
    content.push_back(
        {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + std::string(kPixelPng)}}}});
  }
  return content;
}

struct Expected {
  std::string_view system;
  std::string user;
  std::uint32_t max_tokens;
  // Read only for the Gemini family. When empty, the expected body has no thinkingConfig at all,
  // so a request that carries one fails the comparison.
  std::optional<Json> thinking = std::nullopt;
};

Json expected_body(Provider provider, std::string_view model, const Expected& expected, bool image) {
  switch (request_family(provider)) {
    case RequestFamily::Gemini: {
      // The model id is absent from this body because Gemini takes it in the path; the other two
      // shapes carry it as a field.
      Json generation = {{"maxOutputTokens", expected.max_tokens}, {"responseMimeType", "application/json"}};
      if (expected.thinking) generation["thinkingConfig"] = *expected.thinking;
      return {{"system_instruction", {{"parts", Json::array({{{"text", expected.system}}})}}},
              {"contents", Json::array({{{"role", "user"}, {"parts", gemini_parts(expected.user, image)}}})},
              {"generationConfig", generation}};
    }
    case RequestFamily::Anthropic:
      return {{"model", model},
              {"max_tokens", expected.max_tokens},
              {"system", expected.system},
              {"messages", Json::array({{{"role", "user"}, {"content", anthropic_content(expected.user, image)}}})}};
    // Leaves the switch for the return below, which also gives the function a result on every
    // path.
    case RequestFamily::OpenAiCompatible: break;
  }
  // The system prompt is the first message here, not a field of its own. This is the body without
  // the changes some chat providers make to it, which ChatProvidersAdjustTheirLimits covers.
  return {{"model", model},
          {"max_tokens", expected.max_tokens},
          {"messages", Json::array({{{"role", "system"}, {"content", expected.system}},
                                    {{"role", "user"}, {"content", chat_content(expected.user, image)}}})}};
}

// The order counts, because the lists are compared as vectors.
HeaderList key_headers(Provider provider) {
  const std::string key(kKey);
  switch (provider) {
    case Provider::Gemini: return {{"x-goog-api-key", key}};
    case Provider::Anthropic: return {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    default: return {{"Authorization", "Bearer " + key}};
  }
}

class ModelRequestTest : public test::FakeProvidersTest {
 protected:
  // Sends the call to the fake and gives back what arrived there.
  FakeProviderRequest send(const ModelCall& call) {
    // One test sends many calls to the same fake, so the count is taken anew for each call.
    const std::size_t before = fakes_.request_count();
    const ModelCallOutcome outcome = call_model(*http_, call, kSecretKey);
    // A failed call is reported as a failed expectation and the function goes on; std::get would
    // throw instead.
    const auto* answer = std::get_if<ModelAnswer>(&outcome);
    EXPECT_NE(answer, nullptr);
    if (answer != nullptr) {
      EXPECT_EQ(answer->text, "OK");
    }
    const std::vector<FakeProviderRequest> seen = fakes_.requests();
    // One call must make exactly one request, so a repeated attempt would show up here.
    EXPECT_EQ(seen.size(), before + 1);
    // back() on an empty list is undefined, so a call that never arrived gives an empty request,
    // which the caller's checks then reject.
    return seen.empty() ? FakeProviderRequest{} : seen.back();
  }
};

TEST_F(ModelRequestTest, EachFamilyAndKindSendsItsExactRequest) {
  const std::string prompt(kPrompt);
  struct Row {
    Provider provider;
    std::string_view model;
    Kind kind;
    std::string_view path;
    Expected expected;
  };
  const Json budget_2048 = {{"thinkingBudget", 2048}};
  const Json budget_1024 = {{"thinkingBudget", 1024}};
  const std::string_view gemini_path = "/v1beta/models/gemini-2.5-flash:generateContent";
  const std::string_view claude = "claude-sonnet-4-5";
  const std::string_view llama = "llama-3.3-70b-versatile";
  // Gemini has 12000 tokens for every kind but the diagnostics. The other two families have 4000,
  // or 8000 for a project. A diagnostic has 1024 everywhere, even for a project: Anthropic's
  // Project row says 8000 and its DiagnosticProject row 1024, with the same prompt.
  const Row rows[] = {
      {Provider::Gemini, "gemini-2.5-flash", Kind::Answer, gemini_path, {kAnswerPrompt, prompt, 12000, budget_2048}},
      {Provider::Gemini, "gemini-2.5-flash", Kind::Project, gemini_path, {kWebsitePrompt, prompt, 12000, budget_2048}},
      {Provider::Gemini,
       "gemini-2.5-flash",
       Kind::Desktop,
       gemini_path,
       {gemini_desktop_prompt(), kGridUserText, 12000, budget_1024}},
      {Provider::Gemini, "gemini-2.5-flash", Kind::Diagnostic, gemini_path, {kAnswerPrompt, prompt, 1024}},
      {Provider::Gemini, "gemini-2.5-flash", Kind::DiagnosticProject, gemini_path, {kWebsitePrompt, prompt, 1024}},
      {Provider::Anthropic, claude, Kind::Answer, "/v1/messages", {kAnswerPrompt, prompt, 4000}},
      {Provider::Anthropic, claude, Kind::Project, "/v1/messages", {kWebsitePrompt, prompt, 8000}},
      {Provider::Anthropic, claude, Kind::Desktop, "/v1/messages", {kDesktopPrompt, prompt, 4000}},
      {Provider::Anthropic, claude, Kind::Diagnostic, "/v1/messages", {kAnswerPrompt, prompt, 1024}},
      {Provider::Anthropic, claude, Kind::DiagnosticProject, "/v1/messages", {kWebsitePrompt, prompt, 1024}},
      {Provider::Groq, llama, Kind::Answer, "/openai/v1/chat/completions", {kAnswerPrompt, prompt, 4000}},
      {Provider::Groq, llama, Kind::Project, "/openai/v1/chat/completions", {kWebsitePrompt, prompt, 8000}},
      {Provider::Groq, llama, Kind::Desktop, "/openai/v1/chat/completions", {kDesktopPrompt, prompt, 4000}},
      {Provider::Groq, llama, Kind::Diagnostic, "/openai/v1/chat/completions", {kAnswerPrompt, prompt, 1024}},
      {Provider::Groq, llama, Kind::DiagnosticProject, "/openai/v1/chat/completions", {kWebsitePrompt, prompt, 1024}},
  };
  for (const Row& row : rows) {
    // Each row goes out twice with the same expectations, so adding a picture may change the user
    // content and nothing else. The 15 rows make 30 requests.
    for (bool image : {false, true}) {
      SCOPED_TRACE(std::string(provider_name(row.provider)) + " " + kind_name(row.kind) +
                   (image ? " with image" : " text only"));
      const FakeProviderRequest request = send(make_call(row.provider, row.model, row.kind, image));
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, row.path);
      // The key belongs in a header for every family, so one passed as a query parameter would
      // fail here.
      EXPECT_EQ(request.query, "");
      EXPECT_EQ(request.route, FakeRoute::Call);
      EXPECT_EQ(request.model, row.model);
      HeaderList ours;
      for (const auto& header : request.headers) {
        // These three are set aside; any other header that arrives must be in the expected list,
        // in the same place and with the same spelling.
        if (header.first != "Host" && header.first != "Accept" && header.first != "Content-Length")
          ours.push_back(header);
      }
      HeaderList expected_headers = key_headers(row.provider);
      expected_headers.emplace_back("Content-Type", "application/json");
      EXPECT_EQ(ours, expected_headers);
      // Must stop the test, since the next line dereferences the optional.
      ASSERT_TRUE(request.json.has_value());
      EXPECT_EQ(*request.json, expected_body(row.provider, row.model, row.expected, image));
    }
  }
}

// OpenRouter raises the limit and asks for little, hidden reasoning; OpenAI's newer models take
// max_completion_tokens; the other chat providers take the body as built.
TEST_F(ModelRequestTest, ChatProvidersAdjustTheirLimits) {
  struct Row {
    Provider provider;
    Kind kind;
    std::string_view limit_key;
    std::uint32_t limit;
    bool reasoning;
  };
  // OpenRouter's 8000 holds for every kind but the diagnostics: an answer, 4000 elsewhere, is
  // raised to it, and a project is there already. Its diagnostics keep 1024 and ask for no
  // reasoning. OpenAI's numbers match those of DeepSeek and xAI, only under another key.
  const Row rows[] = {
      {Provider::OpenRouter, Kind::Answer, "max_tokens", 8000, true},
      {Provider::OpenRouter, Kind::Project, "max_tokens", 8000, true},
      {Provider::OpenRouter, Kind::Desktop, "max_tokens", 8000, true},
      {Provider::OpenRouter, Kind::Diagnostic, "max_tokens", 1024, false},
      {Provider::OpenRouter, Kind::DiagnosticProject, "max_tokens", 1024, false},
      {Provider::OpenAi, Kind::Answer, "max_completion_tokens", 4000, false},
      {Provider::OpenAi, Kind::Project, "max_completion_tokens", 8000, false},
      {Provider::OpenAi, Kind::Desktop, "max_completion_tokens", 4000, false},
      {Provider::OpenAi, Kind::Diagnostic, "max_completion_tokens", 1024, false},
      {Provider::DeepSeek, Kind::Answer, "max_tokens", 4000, false},
      {Provider::DeepSeek, Kind::Project, "max_tokens", 8000, false},
      {Provider::DeepSeek, Kind::Diagnostic, "max_tokens", 1024, false},
      {Provider::Xai, Kind::Answer, "max_tokens", 4000, false},
      {Provider::Xai, Kind::Project, "max_tokens", 8000, false},
      {Provider::Xai, Kind::Diagnostic, "max_tokens", 1024, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(provider_name(row.provider)) + " " + kind_name(row.kind));
    // The same model id in every row, so the differences come from the provider and the kind
    // alone.
    const FakeProviderRequest request = send(make_call(row.provider, "some-model", row.kind, false));
    EXPECT_EQ(request.path, std::string(FakeProviders::base_path(row.provider)) + "/chat/completions");
    ASSERT_TRUE(request.json.has_value());
    const Json& body = *request.json;
    // The whole set of keys is compared, so a body that carried both max_tokens and
    // max_completion_tokens would fail although the right limit is in it.
    std::set<std::string> keys;
    for (const auto& item : body.items()) keys.insert(item.key());
    std::set<std::string> expected_keys = {"model", "messages", std::string(row.limit_key)};
    if (row.reasoning) expected_keys.insert("reasoning");
    EXPECT_EQ(keys, expected_keys);
    // A missing key yields null here, which differs from the limit and fails the expectation
    // instead of ending the test with an error.
    EXPECT_EQ(body.value(row.limit_key, Json()), row.limit);
    if (row.reasoning) {
      EXPECT_EQ(body["reasoning"], (Json{{"effort", "low"}, {"exclude", true}}));
    }
  }
}

// Only Gemini's desktop steps trade the pixel rule for the grid rule, in the system prompt and at
// the end of the user text.
TEST(ModelRequestBody, GridRuleOnlyOnGeminiDesktopSteps) {
  for (Provider provider : kAllProviders) {
    SCOPED_TRACE(std::string(provider_name(provider)));
    // Every provider gets the same Gemini model id, which shows that the rule follows the provider
    // and not the model's name.
    const Json body = model_request_body(make_call(provider, "gemini-2.5-flash", Kind::Desktop, false));
    std::string system;
    std::string user;
    // Each family keeps the two texts in a different place; the chat shape has them in two
    // messages, system first.
    switch (request_family(provider)) {
      case RequestFamily::Gemini:
        system = body["system_instruction"]["parts"][0]["text"];
        user = body["contents"][0]["parts"][0]["text"];
        break;
      case RequestFamily::Anthropic:
        system = body["system"];
        user = body["messages"][0]["content"][0]["text"];
        break;
      case RequestFamily::OpenAiCompatible:
        system = body["messages"][0]["content"];
        user = body["messages"][1]["content"][0]["text"];
        break;
    }
    const bool gemini = provider == Provider::Gemini;
    // Together these two demand exactly one of the rules: Gemini has the grid rule and not the
    // pixel rule, all others the reverse.
    EXPECT_EQ(system.find(kGridRule) != std::string::npos, gemini);
    EXPECT_EQ(system.find(kPixelRule) != std::string::npos, !gemini);
    // Compared whole, so the other providers' user text must be the bare prompt with nothing
    // added.
    EXPECT_EQ(user, gemini ? kGridUserText : std::string(kPrompt));
  }
}

TEST(ModelRequestBody, GeminiThinkingConfigAndLimit) {
  struct Row {
    std::string_view model;
    Kind kind;
    std::optional<Json> thinking;
    std::uint32_t max_output;
  };
  const Json budget_2048 = {{"thinkingBudget", 2048}};
  const Json budget_1024 = {{"thinkingBudget", 1024}};
  const Json level_low = {{"thinkingLevel", "low"}};
  // Which setting applies depends on how the id begins. gemini-2.5 gets a token budget, with or
  // without a suffix, and gemini-3 a level. The near misses get neither: 2.0, 25 without its dot,
  // a capital G, a models/ prefix, and gemma. The output limit does not depend on the id: 12000,
  // or 1024 for a diagnostic, which never has a thinking setting.
  const Row rows[] = {
      {"gemini-2.5-flash", Kind::Answer, budget_2048, 12000},
      {"gemini-2.5-flash", Kind::Project, budget_2048, 12000},
      {"gemini-2.5-pro", Kind::Desktop, budget_1024, 12000},
      {"gemini-2.5-flash", Kind::Diagnostic, std::nullopt, 1024},
      {"gemini-2.5-flash", Kind::DiagnosticProject, std::nullopt, 1024},
      {"gemini-2.5", Kind::Answer, budget_2048, 12000},
      {"gemini-3-pro-preview", Kind::Answer, level_low, 12000},
      {"gemini-3-flash", Kind::Desktop, level_low, 12000},
      {"gemini-3-pro-preview", Kind::Diagnostic, std::nullopt, 1024},
      {"gemini-2.0-flash", Kind::Answer, std::nullopt, 12000},
      {"gemini-25-flash", Kind::Project, std::nullopt, 12000},
      {"Gemini-2.5-flash", Kind::Answer, std::nullopt, 12000},
      {"models/gemini-2.5-flash", Kind::Answer, std::nullopt, 12000},
      {"gemma-3-27b-it", Kind::Desktop, std::nullopt, 12000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + " " + kind_name(row.kind));
    const Json body = model_request_body(make_call(Provider::Gemini, row.model, row.kind, false));
    // A reference into body, so it is valid only as long as body lives.
    const Json& generation = body["generationConfig"];
    EXPECT_EQ(generation["maxOutputTokens"], row.max_output);
    EXPECT_EQ(generation["responseMimeType"], "application/json");
    if (row.thinking) {
      EXPECT_EQ(generation.value("thinkingConfig", Json()), *row.thinking);
    } else {
      // The key must be absent; one present with a null value would fail too.
      EXPECT_FALSE(generation.contains("thinkingConfig"));
    }
  }
}

// The model id goes into the Gemini path as it was listed, with no escaping.
TEST(ModelRequestBody, GeminiModelIdGoesIntoThePathUnchanged) {
  const auto request = build_model_request(
      make_call(Provider::Gemini, "gemini-2.5-flash-preview-05-20", Kind::Answer, false), kSecretKey);
  ASSERT_TRUE(request.has_value());
  // The whole address, host included; the requests sent to the fake are checked by path and query
  // only.
  EXPECT_EQ(request->url,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash-preview-05-20:generateContent");
  EXPECT_EQ(request->method, HttpMethod::Post);
  // The builder sets no time limit of its own on the request.
  EXPECT_FALSE(request->timeout.has_value());
}

}  // namespace
}  // namespace dorv
