// Every way a model call can end, with the provider's answer coming from the fake over HTTPS: the
// category the router acts on, the retry delay, the status and the message the user reads.
#include "providers/model_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_providers_fixture.h"
#include "providers/model_call.h"

namespace dorv {
namespace {

using test::fake_call_answer;
using test::fake_error_body;
using test::FakeAnswer;
using test::FakeRoute;

// The texts as the user must read them, written out here on their own.
constexpr std::string_view kNetwork =
    "Network error or timeout. No automatic retry: the previous request may have been billed.";
// Expected at status 200 when the body is not JSON, as in the HTML and empty-body rows. At 429 a
// plain-text body still counts as a cooldown, because the status alone decides there.
constexpr std::string_view kInvalidResponse = "Invalid provider response";
// The body is valid JSON but yields no text: empty content, no choices, content that is an array
// instead of a string, or nothing but a thought part.
constexpr std::string_view kNoText = "The model returned no usable text.";
// The limit applies to the extracted text, not the JSON around it: 99,999 bytes succeed in the
// last test, while exactly 100,000 fail here.
constexpr std::string_view kTooLong =
    "The model's answer was too long to use (100,000 bytes or more). Ask for a shorter answer.";
// Expected with a retry of 0, unlike the 60 of the other unusable answers. It wins even when text
// is present: content "partial" with finish_reason "length" fails instead of returning "partial".
constexpr std::string_view kTruncated =
    "The model response was cut short. No tool ran. The key is still connected and was not used up.";
constexpr std::string_view kInvalidAuth = "API authentication failed. Recheck or replace this key.";
// Chosen by the limit_source in the error metadata, not by the status: the rows expect it at 429
// and at 500. A 401 with the same metadata stays an authentication failure.
constexpr std::string_view kInFlight =
    "Temporary in-flight request budget limit. Wait before retrying; this is not a confirmed empty balance.";
// The plain cooldown text, expected for 429, 503 and 529 when no quota or credit sign is
// recognised. A 503 whose message names a missing model still gets it.
constexpr std::string_view kRateLimited =
    "The API is rate-limited or temporarily busy. This is not proof of an empty balance. Wait before retrying. "
    "Limits may apply to a model, key, project or provider account.";
// Needs a quota value of zero, as the string "0" or the number 0, or "limit: 0" in the message.
// Zero beats the daily wording: a per-day quotaId with value "0" expects this text, the same id
// with "10" expects kDailyQuota.
constexpr std::string_view kZeroQuota =
    "This model has no API quota available for this project/tier. Choose another text model or check the "
    "project's limits in Google AI Studio. This does not establish your account balance.";
// Found through "PerDay" in the quotaId whatever its case, and for Gemini alone: the Groq row with
// the same kind of violation expects an ordinary cooldown.
constexpr std::string_view kDailyQuota =
    "The API reports a daily quota limit for this model/project. Check Google AI Studio or choose another "
    "eligible model. Your key has not been disabled.";
// Reached through an exact error code, through credit wording in the message, or through the key
// limit in the metadata. The code is case-sensitive: "Insufficient_Quota" at 429 falls back to a
// cooldown. Credit wording at status 500 does not count.
constexpr std::string_view kExhausted =
    "The provider explicitly reports an API credit or key spending limit. Check API billing; a chat website "
    "subscription is separate. Use Recheck after resolving it.";
// A 402 that has neither the recognised credit wording nor the key limit. "requires more credits
// than allowed" lands here, "Insufficient Balance" becomes kExhausted.
constexpr std::string_view kRequestBudget =
    "This request exceeds the provider's available API budget. Check balance and key limits or choose a less "
    "costly model; the whole key was not disabled.";
constexpr std::string_view kRestricted =
    "The API denied access. Check model permissions, project configuration and regional availability.";
// A 404 gets this text even when its message says nothing about a model ("Unknown route"). At 400
// and 422 the message has to describe a missing or deprecated model.
constexpr std::string_view kModel =
    "This model is unavailable or incompatible with this request. Recheck the connection and choose a "
    "supported text/vision model.";
// Depends on "image" or "vision" in the message of a 400, in either case of letters. The same word
// at 500 expects kRequest.
constexpr std::string_view kImage =
    "The provider rejected the image input. Choose a vision-capable model or send text only.";
// Expected at 400 for messages about max_tokens or context length, the latter also with a capital
// C.
constexpr std::string_view kTokens =
    "The provider rejected the token/context settings. Try a shorter request or another text model.";
// The fallback once no more specific rule matches; a 302 ends here too, because redirects are not
// followed.
constexpr std::string_view kRequest =
    "The API rejected the request. Recheck the connection and try a supported text model. No account balance "
    "has been inferred.";

// Leaves out code, type and details, so a row built with it can be classified by nothing but its
// HTTP status, its headers and the message wording.
Json error_with_message(std::string_view message) { return fake_error_body({{"message", message}}); }

// quota_value is Json rather than a string so that rows can send both "0" and 0, which must be
// treated alike.
Json gemini_quota_error(std::string_view message, const Json& quota_value, std::string_view quota_id,
                        std::optional<std::string_view> retry_delay = std::nullopt) {
  // A brace list made up of key/value pairs turns into a JSON object, so Json::array is spelled
  // out wherever a list is needed. Without it, details and violations could come out with a
  // different shape from the one the parser expects.
  Json details = Json::array({{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
                               {"violations", Json::array({{{"quotaMetric", "generate_content_free_tier_requests"},
                                                            {"quotaId", quota_id},
                                                            {"quotaValue", quota_value}}})}}});
  if (retry_delay) {
    details.push_back({{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", *retry_delay}});
  }
  return fake_error_body(
      {{"code", 429}, {"message", message}, {"status", "RESOURCE_EXHAUSTED"}, {"details", std::move(details)}});
}

// Takes a JSON array of raw retryDelay values and builds one RetryInfo entry for each, in the
// given order. The order matters, because the first usable delay is the one the call must report.
Json retry_info_error(Json delays) {
  Json details = Json::array();
  // Values go in unconverted, so a number stays a number. With {"soon", "-3s", 5, "12.5ss"} the
  // first is no number, the second is negative and the third is not a string; "12.5ss" is read as
  // 12.5 and rounded up to the expected 13.
  for (const Json& delay : delays) details.push_back({{"@type", "RetryInfo"}, {"retryDelay", delay}});
  return fake_error_body({{"code", 429}, {"message", "Resource has been exhausted"}, {"details", details}});
}

// The body says code 402 whatever HTTP status a row sends it with. Rows pair it with 401, 402, 429
// and 500 and expect the HTTP status in the result, so the inner code must not replace it.
Json openrouter_limit_error(std::string_view limit_source) {
  return fake_error_body({{"code", 402}, {"message", "Limit reached"}, {"metadata", {{"limit_source", limit_source}}}});
}

// The four values expect_failure compares. Build it with classified() when the message starts with
// provider and status, and with fixed() when the message is the bare text.
struct ExpectedFailure {
  FailureCategory category;
  // Seconds. A delay taken from the answer is rounded up and kept between 1 and 86,400: "0.2s"
  // gives 1, a retry-after of 0 gives 1, and 100000 gives 86,400. Without a usable delay it is 60;
  // truncation expects 0.
  std::uint64_t retry;
  // Zero means that no HTTP status arrived, as in the network failures.
  std::uint16_t status;
  std::string message;
};

// "gemini · HTTP 401 · invalid_auth: TEXT", and for a cooldown " Retry after at least Rs.".
ExpectedFailure classified(Provider provider, std::uint16_t status, FailureCategory category, std::string_view text,
                           std::uint64_t retry = 60) {
  // The provider and category labels come from the production functions, so a changed label would
  // change both sides of the comparison and go unnoticed in the table.
  // MessageLayoutOfAClassifiedFailure therefore spells out two whole messages.
  std::string message = std::string(provider_name(provider)) + " \u00b7 HTTP " + std::to_string(status) + " \u00b7 " +
                        std::string(failure_category_name(category)) + ": " + std::string(text);
  // Other categories carry a retry value as well, normally the default 60, but their message must
  // not mention it. With Cooldown and 7 the text ends in "Retry after at least 7s."
  if (category == FailureCategory::Cooldown) message += " Retry after at least " + std::to_string(retry) + "s.";
  return {category, retry, status, std::move(message)};
}

// For network, truncated and unusable-response failures, whose message has no provider or status
// prefix. Mind the argument order, which differs from classified(): here retry comes before
// status, as in fixed(C::Truncated, 0, 200, kTruncated).
ExpectedFailure fixed(FailureCategory category, std::uint64_t retry, std::uint16_t status, std::string_view text) {
  return {category, retry, status, std::string(text)};
}

// Adds two helpers to the fake-provider fixture: call() sends one model request and
// expect_failure() checks how it ended. A test must queue the fake's answer before it uses call(),
// since the request is answered during that call.
class ModelResponseTest : public test::FakeProvidersTest {
 protected:
  // Uses the fixture's http_ unless a test passes its own client, which must stay alive until the
  // call returns. Model, prompt and key are the same for every provider, so rows differ only in
  // the provider and the queued answer.
  ModelCallOutcome call(Provider provider, HttpClient* client = nullptr) {
    return call_model(client != nullptr ? *client : *http_,
                      {.provider = provider, .model = "gemini-2.5-flash", .prompt = "hi"}, SecretString("key"));
  }
  void expect_failure(const ModelCallOutcome& outcome, const ExpectedFailure& expected) {
    // get_if gives null when the outcome holds something other than a failure. The ASSERT then
    // leaves this helper but not the test that called it, so the null is never dereferenced and a
    // table loop still goes on to its next row.
    const auto* failed = std::get_if<ModelFailure>(&outcome);
    ASSERT_NE(failed, nullptr) << "the call did not fail";
    // Comparing names instead of enum values makes a mismatch print readable words such as
    // "cooldown". The checks from here on are EXPECTs, so one wrong field does not hide the
    // others.
    EXPECT_EQ(failure_category_name(failed->category), failure_category_name(expected.category));
    EXPECT_EQ(failed->retry_after_seconds, expected.retry);
    EXPECT_EQ(failed->http_status, expected.status);
    EXPECT_EQ(failed->message, expected.message);
  }
};

// Writes the expected messages out in full instead of using classified(), which would build them
// from the same label functions as the code under test. The separator is given as its UTF-8 bytes,
// C2 B7.
TEST_F(ModelResponseTest, MessageLayoutOfAClassifiedFailure) {
  fakes_.queue_answer(Provider::Gemini, FakeRoute::Call,
                      FakeAnswer::json(401, error_with_message("API key not valid")));
  // The retry is 60 although the answer names no delay, and the message leaves it out because the
  // category is not a cooldown.
  expect_failure(call(Provider::Gemini),
                 {FailureCategory::InvalidAuth, 60, 401,
                  "gemini \xC2\xB7 HTTP 401 \xC2\xB7 invalid_auth: API authentication failed. Recheck or replace this "
                  "key."});
  // The header's 7 has to show up twice: in the retry field and at the end of the message.
  fakes_.queue_answer(Provider::Groq, FakeRoute::Call,
                      FakeAnswer::json(429, error_with_message("Rate limit reached")).with_header("retry-after", "7"));
  expect_failure(call(Provider::Groq),
                 {FailureCategory::Cooldown, 7, 429,
                  "groq \xC2\xB7 HTTP 429 \xC2\xB7 cooldown: The API is rate-limited or temporarily busy. This is not "
                  "proof of an empty balance. Wait before retrying. Limits may apply to a model, key, project or "
                  "provider account. Retry after at least 7s."});
}

// Each row sends one provider answer and states the complete failure it must become. Many rows
// carry two competing signals on purpose, to pin down which rule is applied first.
TEST_F(ModelResponseTest, EveryFailedAnswerIsClassified) {
  using C = FailureCategory;
  // Exactly at the limit, so together with the 99,999-byte success in the last test it catches an
  // off-by-one in either direction.
  const std::string long_answer(100'000, 'a');
  struct Row {
    const char* name;
    Provider provider;
    FakeAnswer answer;
    ExpectedFailure expected;
  };
  // Examples of precedence: 401 beats credit wording, a Gemini daily quota beats "Insufficient
  // credits", and 503 beats a missing model. For delays, a usable retry-after header beats
  // retryDelay (3 against 37 gives 3). A date, a negative number or a value past 64 bits in the
  // header is ignored, leaving retryDelay or else 60. When adding a rule, add a row that also
  // triggers its neighbour.
  const Row rows[] = {
      // Authentication comes first, whatever else the answer says.
      {"401 with credit words", Provider::OpenRouter,
       FakeAnswer::json(401, error_with_message("Insufficient credits on this key")),
       classified(Provider::OpenRouter, 401, C::InvalidAuth, kInvalidAuth)},
      {"401 with the in-flight budget", Provider::OpenRouter,
       FakeAnswer::json(401, openrouter_limit_error("openrouter_in_flight_budget")),
       classified(Provider::OpenRouter, 401, C::InvalidAuth, kInvalidAuth)},
      // Gemini quotas.
      {"gemini 429 per-day quota of 10", Provider::Gemini,
       FakeAnswer::json(
           429, gemini_quota_error("Quota exceeded", "10", "GenerateRequestsPerDayPerProjectPerModel-FreeTier")),
       classified(Provider::Gemini, 429, C::ModelQuota, kDailyQuota)},
      {"gemini 429 per-day in capitals", Provider::Gemini,
       FakeAnswer::json(429, gemini_quota_error("Quota exceeded", "50", "GENERATEREQUESTSPERDAY")),
       classified(Provider::Gemini, 429, C::ModelQuota, kDailyQuota)},
      {"gemini 429 quota value \"0\"", Provider::Gemini,
       FakeAnswer::json(429,
                        gemini_quota_error("Quota exceeded", "0", "GenerateRequestsPerDayPerProjectPerModel-FreeTier")),
       classified(Provider::Gemini, 429, C::ModelQuota, kZeroQuota)},
      {"gemini 429 quota value number 0", Provider::Gemini,
       FakeAnswer::json(429, gemini_quota_error("Quota exceeded", 0, "GenerateRequestsPerMinutePerProject")),
       classified(Provider::Gemini, 429, C::ModelQuota, kZeroQuota)},
      {"gemini 429 limit: 0 in the message", Provider::Gemini,
       FakeAnswer::json(429, error_with_message("Quota exceeded for metric: x, limit: 0, model: gemini-2.5-pro")),
       classified(Provider::Gemini, 429, C::ModelQuota, kZeroQuota)},
      {"gemini 429 daily quota naming credits", Provider::Gemini,
       FakeAnswer::json(429, gemini_quota_error("Insufficient credits", "10", "RequestsPerDay")),
       classified(Provider::Gemini, 429, C::ModelQuota, kDailyQuota)},
      {"groq 429 with a per-day violation is no Gemini quota", Provider::Groq,
       FakeAnswer::json(429, gemini_quota_error("Quota exceeded", "0", "RequestsPerDay")),
       classified(Provider::Groq, 429, C::Cooldown, kRateLimited)},
      // Rate limits and their retry delay.
      {"groq 429 retry-after 7", Provider::Groq,
       FakeAnswer::json(429, error_with_message("Rate limit reached")).with_header("retry-after", "7"),
       classified(Provider::Groq, 429, C::Cooldown, kRateLimited, 7)},
      {"groq 429 without header or details", Provider::Groq,
       FakeAnswer::json(429, error_with_message("Rate limit reached")),
       classified(Provider::Groq, 429, C::Cooldown, kRateLimited, 60)},
      {"retryDelay 0.2s", Provider::Gemini, FakeAnswer::json(429, retry_info_error({"0.2s"})),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 1)},
      {"retryDelay 37s", Provider::Gemini, FakeAnswer::json(429, retry_info_error({"37s"})),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 37)},
      {"first usable retryDelay", Provider::Gemini,
       FakeAnswer::json(429, retry_info_error({"soon", "-3s", 5, "12.5ss"})),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 13)},
      {"retryDelay past 64 bits", Provider::Gemini, FakeAnswer::json(429, retry_info_error({"1e30s"})),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 86'400)},
      {"retryDelay infinite", Provider::Gemini, FakeAnswer::json(429, retry_info_error({"infs", "nan"})),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 60)},
      {"retry-after 0", Provider::Xai, FakeAnswer::json(429, Json::object()).with_header("retry-after", "0"),
       classified(Provider::Xai, 429, C::Cooldown, kRateLimited, 1)},
      {"retry-after 100000", Provider::Xai, FakeAnswer::json(429, Json::object()).with_header("retry-after", "100000"),
       classified(Provider::Xai, 429, C::Cooldown, kRateLimited, 86'400)},
      {"retry-after +5", Provider::Xai, FakeAnswer::json(429, Json::object()).with_header("retry-after", "+5"),
       classified(Provider::Xai, 429, C::Cooldown, kRateLimited, 5)},
      {"retry-after date ignored", Provider::Xai,
       FakeAnswer::json(429, Json::object()).with_header("retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"),
       classified(Provider::Xai, 429, C::Cooldown, kRateLimited, 60)},
      {"retry-after date ignored, retryDelay used", Provider::Gemini,
       FakeAnswer::json(429, retry_info_error({"37s"})).with_header("retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 37)},
      {"retry-after beats retryDelay", Provider::Gemini,
       FakeAnswer::json(429, retry_info_error({"37s"})).with_header("retry-after", "3"),
       classified(Provider::Gemini, 429, C::Cooldown, kRateLimited, 3)},
      {"retry-after negative ignored", Provider::Xai,
       FakeAnswer::json(429, Json::object()).with_header("retry-after", "-5"),
       classified(Provider::Xai, 429, C::Cooldown, kRateLimited, 60)},
      {"retry-after past 64 bits ignored", Provider::Xai,
       FakeAnswer::json(429, Json::object()).with_header("retry-after", "18446744073709551616"),
       classified(Provider::Xai, 429, C::Cooldown, kRateLimited, 60)},
      {"429 body not JSON", Provider::Groq, FakeAnswer::text(429, "Too Many Requests"),
       classified(Provider::Groq, 429, C::Cooldown, kRateLimited, 60)},
      {"in-flight budget at 429", Provider::OpenRouter,
       FakeAnswer::json(429, openrouter_limit_error("openrouter_in_flight_budget")),
       classified(Provider::OpenRouter, 429, C::Cooldown, kInFlight)},
      {"in-flight budget at 500", Provider::OpenRouter,
       FakeAnswer::json(500, openrouter_limit_error("openrouter_in_flight_budget")).with_header("retry-after", "2"),
       classified(Provider::OpenRouter, 500, C::Cooldown, kInFlight, 2)},
      {"503 naming a missing model", Provider::OpenAi,
       FakeAnswer::json(503, error_with_message("The model gpt-x does not exist")),
       classified(Provider::OpenAi, 503, C::Cooldown, kRateLimited)},
      {"anthropic 529 overloaded", Provider::Anthropic,
       FakeAnswer::json(529, fake_error_body({{"type", "overloaded_error"}, {"message", "Overloaded"}})),
       classified(Provider::Anthropic, 529, C::Cooldown, kRateLimited)},
      // Credit and spending limits.
      {"openai 429 insufficient_quota", Provider::OpenAi,
       FakeAnswer::json(429, fake_error_body({{"message", "You exceeded your current quota"},
                                              {"type", "insufficient_quota"},
                                              {"code", "insufficient_quota"}})),
       classified(Provider::OpenAi, 429, C::Exhausted, kExhausted)},
      {"openai 400 billing_hard_limit_reached", Provider::OpenAi,
       FakeAnswer::json(400, fake_error_body({{"message", "Billing hard limit has been reached"},
                                              {"code", "billing_hard_limit_reached"}})),
       classified(Provider::OpenAi, 400, C::Exhausted, kExhausted)},
      {"code compared exactly", Provider::OpenAi,
       FakeAnswer::json(429, fake_error_body({{"message", "quota"}, {"code", "Insufficient_Quota"}})),
       classified(Provider::OpenAi, 429, C::Cooldown, kRateLimited)},
      {"anthropic 400 credit balance too low", Provider::Anthropic,
       FakeAnswer::json(400, fake_error_body({{"type", "invalid_request_error"},
                                              {"message",
                                               "Your credit balance is too low to access the Anthropic "
                                               "API. Please go to Plans & Billing."}})),
       classified(Provider::Anthropic, 400, C::Exhausted, kExhausted)},
      {"deepseek 402 insufficient balance", Provider::DeepSeek,
       FakeAnswer::json(402, error_with_message("Insufficient Balance")),
       classified(Provider::DeepSeek, 402, C::Exhausted, kExhausted)},
      {"402 without credit words", Provider::OpenRouter,
       FakeAnswer::json(402, error_with_message("This request requires more credits than allowed")),
       classified(Provider::OpenRouter, 402, C::RequestBudget, kRequestBudget)},
      {"402 with the key limit", Provider::OpenRouter,
       FakeAnswer::json(402, openrouter_limit_error("openrouter_key_limit")),
       classified(Provider::OpenRouter, 402, C::Exhausted, kExhausted)},
      {"500 with credit words is no credit limit", Provider::DeepSeek,
       FakeAnswer::json(500, error_with_message("Insufficient Balance")),
       classified(Provider::DeepSeek, 500, C::Request, kRequest)},
      // Access and models.
      {"403", Provider::Gemini, FakeAnswer::json(403, error_with_message("User location is not supported")),
       classified(Provider::Gemini, 403, C::Restricted, kRestricted)},
      {"404", Provider::Groq, FakeAnswer::json(404, error_with_message("Unknown route")),
       classified(Provider::Groq, 404, C::Model, kModel)},
      {"400 model does not exist", Provider::OpenAi,
       FakeAnswer::json(400, error_with_message("The Model `gpt-9` does not exist or you do not have access to it.")),
       classified(Provider::OpenAi, 400, C::Model, kModel)},
      {"422 model deprecated", Provider::Xai, FakeAnswer::json(422, error_with_message("Model grok-1 is deprecated")),
       classified(Provider::Xai, 422, C::Model, kModel)},
      {"400 invalid UTF-8 around a missing model", Provider::Groq,
       FakeAnswer::text(400, "{\"error\":{\"message\":\"\xff Model x not found \xc3\"}}", "application/json"),
       classified(Provider::Groq, 400, C::Model, kModel)},
      // Every other failed answer.
      {"400 image rejected", Provider::Groq,
       FakeAnswer::json(400, error_with_message("Image input is not supported for this request")),
       classified(Provider::Groq, 400, C::Request, kImage)},
      {"400 vision rejected", Provider::OpenRouter, FakeAnswer::json(400, error_with_message("No VISION endpoints")),
       classified(Provider::OpenRouter, 400, C::Request, kImage)},
      {"400 token settings", Provider::Anthropic,
       FakeAnswer::json(400, error_with_message("max_tokens: 12000 > 8192, the maximum allowed")),
       classified(Provider::Anthropic, 400, C::Request, kTokens)},
      {"400 context length", Provider::DeepSeek,
       FakeAnswer::json(400, error_with_message("This endpoint's maximum Context length is 65536")),
       classified(Provider::DeepSeek, 400, C::Request, kTokens)},
      {"500 without a model problem", Provider::OpenAi, FakeAnswer::json(500, error_with_message("Internal error")),
       classified(Provider::OpenAi, 500, C::Request, kRequest)},
      {"500 image words only count at 400", Provider::OpenAi, FakeAnswer::json(500, error_with_message("image")),
       classified(Provider::OpenAi, 500, C::Request, kRequest)},
      {"302 is not followed", Provider::OpenAi, FakeAnswer::redirect("https://api.openai.com/v1/models"),
       classified(Provider::OpenAi, 302, C::Request, kRequest)},
      // Successful statuses whose answer cannot be used.
      {"length with content", Provider::Groq,
       FakeAnswer::json(
           200, {{"choices", Json::array({{{"message", {{"content", "partial"}}}, {"finish_reason", "length"}}})}}),
       fixed(C::Truncated, 0, 200, kTruncated)},
      {"gemini MAX_TOKENS", Provider::Gemini,
       FakeAnswer::json(200, {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", "x"}}})}}},
                                                           {"finishReason", "MAX_TOKENS"}}})}}),
       fixed(C::Truncated, 0, 200, kTruncated)},
      {"anthropic max_tokens", Provider::Anthropic,
       FakeAnswer::json(200,
                        {{"content", Json::array({{{"type", "text"}, {"text", "x"}}})}, {"stop_reason", "max_tokens"}}),
       fixed(C::Truncated, 0, 200, kTruncated)},
      {"truncation is read in every format", Provider::Anthropic,
       FakeAnswer::json(200, {{"content", Json::array({{{"text", "x"}}})},
                              {"choices", Json::array({{{"finish_reason", "length"}}})}}),
       fixed(C::Truncated, 0, 200, kTruncated)},
      {"empty content", Provider::Xai,
       FakeAnswer::json(200, {{"choices", Json::array({{{"message", {{"content", ""}}}, {"finish_reason", "stop"}}})}}),
       fixed(C::Response, 60, 200, kNoText)},
      {"no choices", Provider::Xai, FakeAnswer::json(200, {{"id", "x"}}), fixed(C::Response, 60, 200, kNoText)},
      {"content not a string", Provider::OpenAi,
       FakeAnswer::json(200, {{"choices", Json::array({{{"message", {{"content", Json::array({"a"})}}}}})}}),
       fixed(C::Response, 60, 200, kNoText)},
      {"only a thought part", Provider::Gemini,
       FakeAnswer::json(
           200, {{"candidates",
                  Json::array({{{"content", {{"parts", Json::array({{{"text", "hmm"}, {"thought", true}}})}}}}})}}),
       fixed(C::Response, 60, 200, kNoText)},
      {"answer of 100,000 bytes", Provider::Anthropic,
       FakeAnswer::json(200, fake_call_answer(Provider::Anthropic, long_answer)),
       fixed(C::Response, 60, 200, kTooLong)},
      {"answer of 200,000 characters", Provider::Gemini,
       FakeAnswer::json(200, fake_call_answer(Provider::Gemini, std::string(200'000, 'c'))),
       fixed(C::Response, 60, 200, kTooLong)},
      {"HTML body", Provider::OpenRouter, FakeAnswer::text(200, "<html><body>Gateway</body></html>", "text/html"),
       fixed(C::Response, 60, 200, kInvalidResponse)},
      {"empty body", Provider::OpenRouter, FakeAnswer::text(200, ""), fixed(C::Response, 60, 200, kInvalidResponse)},
  };
  for (const Row& row : rows) {
    // Adds the row's name to any failure reported in this iteration, including those raised inside
    // expect_failure, whose own line number is the same for every row.
    SCOPED_TRACE(row.name);
    fakes_.queue_answer(row.provider, FakeRoute::Call, row.answer);
    // The fake's counter keeps growing over the rows, so only the difference around a single call
    // says anything. An automatic retry after a 429, or a followed 302, would raise it by two.
    const std::size_t before = fakes_.request_count();
    expect_failure(call(row.provider), row.expected);
    EXPECT_EQ(fakes_.request_count(), before + 1) << "exactly one request per call, never a retry or a redirect";
  }
}

TEST_F(ModelResponseTest, NoAnswerIsANetworkFailure) {
  // Kept in a local because call() takes a plain pointer and does not own the client. Nothing is
  // queued for this call, and the expected status of 0 shows that no HTTP answer was received.
  const auto refusing = refusing_client();
  expect_failure(call(Provider::Groq, refusing.get()), fixed(FailureCategory::Network, 60, 0, kNetwork));

  // Even after an earlier call left a connection to reuse, a call whose connection dies before any
  // answer is sent once only: a model call can cost money, so it is never repeated on our side.
  const auto client = make_client(fakes_.client_options());
  // This first answer only serves to complete one exchange on the new client, so its outcome is
  // discarded. The second call has to use the same client, or there would be no earlier connection
  // to reuse.
  fakes_.queue_answer(Provider::Anthropic, FakeRoute::Call,
                      FakeAnswer::json(200, fake_call_answer(Provider::Anthropic, "{\"status\":\"answer\"}")));
  (void)call(Provider::Anthropic, client.get());
  // Read after the warm-up call, so that only the second request is counted.
  const std::size_t before = fakes_.request_count();
  fakes_.queue_answer(Provider::Anthropic, FakeRoute::Call, FakeAnswer::close_before_status());
  expect_failure(call(Provider::Anthropic, client.get()), fixed(FailureCategory::Network, 60, 0, kNetwork));
  // The request counts even though its connection closes without a status. A silent resend on a
  // fresh connection would make it before + 2.
  EXPECT_EQ(fakes_.request_count(), before + 1);
}

// Covers how the text is taken out of each provider's format: surrounding whitespace stays,
// several text parts are joined with a newline, and parts without answer text are dropped.
TEST_F(ModelResponseTest, SuccessCarriesTheWholeAnswerText) {
  // One byte below the length that is refused, so it must come back whole and not shortened.
  const std::string just_under(99'999, 'b');
  struct Row {
    const char* name;
    Provider provider;
    Json body;
    std::string text;
  };
  // Skipped parts leave no blank line behind: the blocks "a", tool_use, "b" give "a\nb", and a
  // thought followed by "the answer" gives just "the answer". The Persian row checks that text
  // outside ASCII survives unchanged.
  const Row rows[] = {
      {"not trimmed", Provider::Groq, fake_call_answer(Provider::Groq, "  {\"status\":\"answer\"}\n"),
       "  {\"status\":\"answer\"}\n"},
      {"99,999 bytes", Provider::OpenAi, fake_call_answer(Provider::OpenAi, just_under), just_under},
      {"gemini thought part skipped",
       Provider::Gemini,
       {{"candidates", Json::array({{{"content",
                                      {{"parts", Json::array({{{"text", "thinking..."}, {"thought", true}},
                                                              {{"text", "the answer"}}})}}}}})}},
       "the answer"},
      {"gemini parts joined",
       Provider::Gemini,
       {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", "one"}}, {{"text", "two"}}})}}}}})}},
       "one\ntwo"},
      {"anthropic blocks",
       Provider::Anthropic,
       {{"content",
         Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "tool_use"}}, {{"type", "text"}, {"text", "b"}}})}},
       "a\nb"},
      {"persian text", Provider::DeepSeek, fake_call_answer(Provider::DeepSeek, "سلام"), "سلام"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fakes_.queue_answer(row.provider, FakeRoute::Call, FakeAnswer::json(200, row.body));
    // Stored in a variable because the pointer from get_if points into it and is still used two
    // lines further down.
    const ModelCallOutcome outcome = call(row.provider);
    const auto* answer = std::get_if<ModelAnswer>(&outcome);
    // Here the ASSERT stands in the test body itself, so the first row without an answer ends the
    // whole test and later rows do not run. In the failure table a wrong outcome only leaves the
    // helper.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->text, row.text);
  }
}

}  // namespace
}  // namespace dorv
