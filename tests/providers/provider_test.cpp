// The provider table and the authenticated GET, against the fake providers over HTTPS.
#include "providers/provider.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_providers_fixture.h"
#include "providers/model_call.h"

namespace dorv {
namespace {

using test::FakeAnswer;
using test::FakeProviderRequest;
using test::FakeProviders;
using test::FakeRoute;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Printable ASCII only, so it passes the check that refuses control characters, and distinctive
// enough to be searched for inside header values.
constexpr std::string_view kProviderKey = "sk-test-0123456789abcdef";
const SecretString kProviderSecretKey(kProviderKey);

TEST(ProviderTable, OrdinalsNamesBasesAndFamilies) {
  struct Row {
    Provider provider;
    std::size_t ordinal;
    std::string_view name;
    std::string_view base;
    RequestFamily family;
  };
  const Row rows[] = {
      {Provider::Gemini, 0, "gemini", "https://generativelanguage.googleapis.com/v1beta", RequestFamily::Gemini},
      {Provider::Groq, 1, "groq", "https://api.groq.com/openai/v1", RequestFamily::OpenAiCompatible},
      {Provider::OpenRouter, 2, "openrouter", "https://openrouter.ai/api/v1", RequestFamily::OpenAiCompatible},
      {Provider::OpenAi, 3, "openai", "https://api.openai.com/v1", RequestFamily::OpenAiCompatible},
      {Provider::Anthropic, 4, "anthropic", "https://api.anthropic.com/v1", RequestFamily::Anthropic},
      {Provider::DeepSeek, 5, "deepseek", "https://api.deepseek.com", RequestFamily::OpenAiCompatible},
      {Provider::Xai, 6, "xai", "https://api.x.ai/v1", RequestFamily::OpenAiCompatible},
  };
  // Has to hold before the loop indexes kAllProviders by row. It also makes a provider added to
  // the list without a row here fail, instead of going untested.
  ASSERT_EQ(std::size(rows), kAllProviders.size());
  for (std::size_t index = 0; index < std::size(rows); ++index) {
    const Row& row = rows[index];
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(kAllProviders[index], row.provider);
    EXPECT_EQ(ordinal(row.provider), row.ordinal);
    EXPECT_EQ(provider_name(row.provider), row.name);
    EXPECT_EQ(provider_base_url(row.provider), row.base);
    EXPECT_EQ(request_family(row.provider), row.family);
    // The name has to lead back to the same provider, both as plain text and as a JSON string, so
    // a renamed provider breaks reading as well as writing.
    EXPECT_EQ(provider_variant(row.name), row.provider);
    EXPECT_EQ(deserialize_provider(Json(row.name)), row.provider);
  }
}

// The headers that hold the key are secrets of the HTTP layer (never shown, wiped after use); the
// version header is not.
TEST(ProviderTable, KeyHeadersAreFlaggedSensitive) {
  for (Provider provider : kAllProviders) {
    SCOPED_TRACE(std::string(provider_name(provider)));
    // Nothing is sent to this address; the request only collects the headers.
    HttpRequest request(HttpMethod::Get, "https://example.invalid/");
    ASSERT_TRUE(provider_auth_headers(request, provider, kProviderSecretKey).has_value());
    for (const HttpHeader& header : request.headers) {
      // Searches inside the value instead of comparing it whole, because the bearer form puts
      // "Bearer " in front of the key. The comparison below works in both directions: a key header
      // without the flag fails, and so does a flagged header that holds no key.
      const bool holds_key = header.value.find(kProviderKey) != std::string::npos;
      EXPECT_EQ(header.sensitive, holds_key) << header.name;
    }
  }
}

class ProviderRequestTest : public test::FakeProvidersTest {};

// Exactly the key headers of the table arrive, on the path of the base; nothing else of ours.
TEST_F(ProviderRequestTest, EachProviderSendsItsOwnHeadersToItsOwnPath) {
  const std::string key(kProviderKey);
  struct Row {
    Provider provider;
    std::string_view path;
    HeaderList key_headers;
  };
  const Row rows[] = {
      {Provider::Gemini, "/v1beta/models", {{"x-goog-api-key", key}}},
      {Provider::Groq, "/openai/v1/models", {{"Authorization", "Bearer " + key}}},
      {Provider::OpenRouter, "/api/v1/models", {{"Authorization", "Bearer " + key}}},
      {Provider::OpenAi, "/v1/models", {{"Authorization", "Bearer " + key}}},
      {Provider::Anthropic, "/v1/models", {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}}},
      {Provider::DeepSeek, "/models", {{"Authorization", "Bearer " + key}}},
      {Provider::Xai, "/v1/models", {{"Authorization", "Bearer " + key}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(provider_name(row.provider)));
    // The fake providers keep their log across the rows, so each row measures growth. Exactly one
    // more request must appear, which would expose a silent second try.
    const std::size_t before = fakes_.request_count();
    const HttpOutcome outcome = provider_request(*http_, row.provider, kProviderSecretKey, "/models");
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->status, 200);
    const std::vector<FakeProviderRequest> seen = fakes_.requests();
    ASSERT_EQ(seen.size(), before + 1);
    const FakeProviderRequest& request = seen.back();
    EXPECT_EQ(request.provider, row.provider);
    EXPECT_EQ(request.route, FakeRoute::Models);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, row.path);
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.body, "");
    HeaderList ours;
    for (const auto& header : request.headers) {
      // Host and Accept are set aside, and whatever else was sent stays in. The vectors are
      // compared in order, so for Anthropic the key has to come before the version, and an extra
      // header fails the row.
      if (header.first != "Host" && header.first != "Accept") ours.push_back(header);
    }
    EXPECT_EQ(ours, row.key_headers);
    EXPECT_EQ(request.header("Host"), std::string(FakeProviders::host(row.provider)));
  }
}

// An HTTP error status still fills the outcome, with its body readable as JSON. The error side is
// left for requests that got no answer, as in the refused connection below, so callers have to
// check the status themselves.
TEST_F(ProviderRequestTest, EveryStatusIsAResponse) {
  for (int status : {401, 403, 500}) {
    SCOPED_TRACE(status);
    fakes_.queue_answer(Provider::OpenRouter, FakeRoute::Key, FakeAnswer::json(status, {{"error", "no"}}));
    const HttpOutcome outcome = provider_request(*http_, Provider::OpenRouter, kProviderSecretKey, "/key");
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->status, status);
    EXPECT_EQ(outcome->body_json(), (Json{{"error", "no"}}));
  }
}

// A key that would break the header line is refused before any request is built: neither the GET
// nor a model call reaches the network.
TEST_F(ProviderRequestTest, KeyWithControlCharacterNeverReachesTheNetwork) {
  // The fourth key passes its length because the constructor would otherwise stop at the zero byte
  // and keep just "sk", which has no control character. The fifth ends in DEL, which lies above
  // the printable range, not below it.
  const std::string keys[] = {
      "sk-abc\ndef", "sk-abc\r\nX-Injected: 1", "sk-abc\tdef", std::string("sk\0x", 4), "sk-abc\x7f", "\x1b[0m"};
  for (const std::string& text : keys) {
    const SecretString key(text);
    // One provider for each request family, so each way of writing the key header is tried.
    for (Provider provider : {Provider::Gemini, Provider::Anthropic, Provider::OpenAi}) {
      SCOPED_TRACE(std::string(provider_name(provider)));
      const HttpOutcome outcome = provider_request(*http_, provider, key, "/models");
      ASSERT_FALSE(outcome.has_value());
      // The error may say that the key is unusable but must not quote it, since messages can end
      // up in logs or on screen.
      EXPECT_EQ(outcome.error().message.find(text), std::string::npos);

      HttpRequest request(HttpMethod::Get, "https://example.invalid/");
      EXPECT_FALSE(provider_auth_headers(request, provider, key).has_value());
      // Refusal must leave the request untouched, with no header added before the bad key was
      // noticed.
      EXPECT_TRUE(request.headers.empty());

      // A model call reports the same refusal as a Network failure, although nothing was sent.
      const ModelCallOutcome call = call_model(*http_, {.provider = provider, .model = "m", .prompt = "hello"}, key);
      const auto* failed = std::get_if<ModelFailure>(&call);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->category, FailureCategory::Network);
    }
  }
  // Six keys with three providers and two calls each make 36 attempts, and none may arrive.
  EXPECT_EQ(fakes_.request_count(), 0u);
}

TEST_F(ProviderRequestTest, ConnectionRefusedIsATransportFailure) {
  const auto refusing = refusing_client();
  const HttpOutcome outcome = provider_request(*refusing, Provider::DeepSeek, kProviderSecretKey, "/models");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, HttpFailureKind::Connect);
}

}  // namespace
}  // namespace dorv
