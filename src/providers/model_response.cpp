/*
 * Turns an HTTP response into the answer's text or a classified failure. A 2xx answer goes to
 * read_success_body unless its body went over the limit. Any other status goes to
 * classify_failed_response, which reads the body into an ErrorReport and derives the wait and the
 * category from that report, the status and the provider. Nothing in a failed body is required: a
 * missing or oddly typed item reads as empty, and the status then decides. The order of the tests
 * in classify is part of its result.
 */
#include "providers/model_response.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "common/json.h"
#include "common/saturate.h"
#include "common/text.h"
#include "common/utf8.h"
#include "providers/response_text.h"

namespace dorv {
namespace {

// These fixed sentences are what the user reads after the provider, status and category; the
// provider's own message steers the choice but is not shown.
constexpr std::string_view kInvalidAuthText = "API authentication failed. Recheck or replace this key.";
constexpr std::string_view kInFlightText =
    "Temporary in-flight request budget limit. Wait before retrying; this is not a confirmed empty balance.";
constexpr std::string_view kRateLimitText =
    "The API is rate-limited or temporarily busy. This is not proof of an empty balance. Wait before retrying. "
    "Limits may apply to a model, key, project or provider account.";
constexpr std::string_view kZeroQuotaText =
    "This model has no API quota available for this project/tier. Choose another text model or check the "
    "project's limits in Google AI Studio. This does not establish your account balance.";
constexpr std::string_view kDailyQuotaText =
    "The API reports a daily quota limit for this model/project. Check Google AI Studio or choose another "
    "eligible model. Your key has not been disabled.";
constexpr std::string_view kExhaustedText =
    "The provider explicitly reports an API credit or key spending limit. Check API billing; a chat website "
    "subscription is separate. Use Recheck after resolving it.";
constexpr std::string_view kRequestBudgetText =
    "This request exceeds the provider's available API budget. Check balance and key limits or choose a less "
    "costly model; the whole key was not disabled.";
constexpr std::string_view kRestrictedText =
    "The API denied access. Check model permissions, project configuration and regional availability.";
constexpr std::string_view kModelText =
    "This model is unavailable or incompatible with this request. Recheck the connection and choose a "
    "supported text/vision model.";
constexpr std::string_view kImageRejectedText =
    "The provider rejected the image input. Choose a vision-capable model or send text only.";
constexpr std::string_view kTokenSettingsText =
    "The provider rejected the token/context settings. Try a shorter request or another text model.";
constexpr std::string_view kRequestText =
    "The API rejected the request. Recheck the connection and try a supported text model. No account balance "
    "has been inferred.";

// Lower case as far as substring tests for ASCII words can tell: ASCII letters, plus the two
// characters whose lower case is ASCII (KELVIN SIGN to "k", and capital I with dot above to "i"
// followed by the combining dot).
std::string lower_case(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const std::string_view rest = text.substr(index);
    if (rest.starts_with("\xE2\x84\xAA")) {
      lower.push_back('k');
      index += 2;
    } else if (rest.starts_with("\xC4\xB0")) {
      lower.append("i\xCC\x87");
      index += 1;
    } else {
      lower.push_back(ascii_lower(text[index]));
    }
  }
  return lower;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (contains(text, word)) return true;
  }
  return false;
}

// Reads as empty when the parent is no object, the member is missing or it is not a string, so
// callers need no checks of their own.
std::string string_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// What a failed answer says about itself; absent items are empty.
struct ErrorReport {
  std::string message;       // lower case
  std::string code;          // exact
  std::string limit_source;  // exact
  Json details;              // the "details" value as sent (an array when usable)
};

// Stops at the first level that is not an object and returns what it has, an empty report at
// worst. A code sent as a number also reads as empty.
ErrorReport read_error_report(std::string_view body) {
  ErrorReport report;
  // Ill-formed UTF-8 is replaced first, since one bad byte could otherwise cost the whole report.
  const std::optional<Json> json = parse_json(utf8_replacing_invalid(body));
  if (!json || !json->is_object()) return report;
  const auto error = json->find("error");
  if (error == json->end() || !error->is_object()) return report;
  report.message = lower_case(string_member(*error, "message"));
  report.code = string_member(*error, "code");
  if (const auto metadata = error->find("metadata"); metadata != error->end()) {
    report.limit_source = string_member(*metadata, "limit_source");
  }
  if (const auto details = error->find("details"); details != error->end()) report.details = *details;
  return report;
}

// "37s", "0.2s", "1.5": seconds, rounded up. Nothing unless finite and not negative.
std::optional<std::uint64_t> parse_retry_delay(std::string_view text) {
  while (text.ends_with('s')) text.remove_suffix(1);
  // from_chars takes no leading plus, so one is removed here; a second plus or a leading minus is
  // refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts inf and nan, which mean nothing as a wait. After this, 0.2 rounds up
  // to 1, and a finite value too large for 64 bits is left to saturate_cast, as a plain cast would
  // be undefined.
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return saturate_cast<std::uint64_t>(std::ceil(seconds));
}

// The header wins when it parses, even as 0. Otherwise, for instance when it holds a date, the
// first usable retryDelay in the details counts, then the default. The clamp turns a 0 into 1.
std::uint64_t retry_delay(std::optional<std::string_view> header, const ErrorReport& report) {
  std::optional<std::uint64_t> seconds = header ? parse_retry_after(*header) : std::nullopt;
  if (!seconds && report.details.is_array()) {
    for (const Json& detail : report.details) {
      if (!detail.is_object()) continue;
      const auto delay = detail.find("retryDelay");
      if (delay == detail.end() || !delay->is_string()) continue;
      seconds = parse_retry_delay(delay->get_ref<const std::string&>());
      if (seconds) break;
    }
  }
  return std::clamp<std::uint64_t>(seconds.value_or(kDefaultRetrySeconds), 1, kMaxRetrySeconds);
}

struct QuotaKind {
  bool daily = false;
  bool zero = false;
};

// The value may come as text or as a number: "0", 0 and 0.0 count, while "0.0" as text does not.
bool is_zero_quota_value(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>() == "0";
  return value.is_number() && value.get<double>() == 0.0;
}

// Looks through the violations of every detail, so one report can be both daily and zero. The
// quota id is lowered first, so RequestsPerDay matches perday. The message is a fallback for when
// the details show no zero value.
QuotaKind quota_kind(const ErrorReport& report) {
  QuotaKind kind;
  if (report.details.is_array()) {
    for (const Json& detail : report.details) {
      if (!detail.is_object()) continue;
      const auto violations = detail.find("violations");
      if (violations == detail.end() || !violations->is_array()) continue;
      for (const Json& violation : *violations) {
        if (!violation.is_object()) continue;
        if (contains(lower_case(string_member(violation, "quotaId")), "perday")) kind.daily = true;
        const auto value = violation.find("quotaValue");
        if (value != violation.end() && is_zero_quota_value(*value)) kind.zero = true;
      }
    }
  }
  if (!kind.zero) kind.zero = contains(report.message, "limit: 0");
  return kind;
}

bool has_credit_indication(const ErrorReport& report) {
  if (report.code == "billing_hard_limit_reached" || report.code == "insufficient_quota") return true;
  if (report.limit_source == "openrouter_key_limit") return true;
  return contains_any(report.message, {"credit balance is too low", "insufficient credits", "insufficient balance"});
}

struct Classification {
  FailureCategory category;
  std::string_view text;
};

// The first match wins. A 401 outranks everything, and the in-flight limit comes before the credit
// tests so that a temporary block is not taken for an empty account.
Classification classify(Provider provider, int status, const ErrorReport& report) {
  if (status == 401) return {FailureCategory::InvalidAuth, kInvalidAuthText};
  if (report.limit_source == "openrouter_in_flight_budget") return {FailureCategory::Cooldown, kInFlightText};
  const bool credit = has_credit_indication(report);
  if (status == 429) {
    if (provider == Provider::Gemini) {
      const QuotaKind quota = quota_kind(report);
      // With both marks set, zero wins: waiting for the next day does not help where there is no
      // quota at all.
      if (quota.zero) return {FailureCategory::ModelQuota, kZeroQuotaText};
      if (quota.daily) return {FailureCategory::ModelQuota, kDailyQuotaText};
    }
    if (credit) return {FailureCategory::Exhausted, kExhaustedText};
    return {FailureCategory::Cooldown, kRateLimitText};
  }
  // Credit wording separates the two meanings of 402: with it the account is exhausted, without it
  // only this request is over budget.
  if ((status == 400 || status == 402) && credit) return {FailureCategory::Exhausted, kExhaustedText};
  if (status == 402) return {FailureCategory::RequestBudget, kRequestBudgetText};
  if (status == 403) return {FailureCategory::Restricted, kRestrictedText};
  if (status == 404) return {FailureCategory::Model, kModelText};
  if (status == 503 || status == 529) return {FailureCategory::Cooldown, kRateLimitText};
  // Reached by statuses without a rule of their own, such as 400 or 500: here the message's words
  // decide.
  if (contains(report.message, "model") &&
      contains_any(report.message, {"not found", "does not exist", "not supported", "deprecated"})) {
    return {FailureCategory::Model, kModelText};
  }
  // Tested before the token words, so a message naming both an image and tokens gets the image
  // text.
  if (status == 400 && contains_any(report.message, {"image", "vision"})) {
    return {FailureCategory::Request, kImageRejectedText};
  }
  if (status == 400 && contains_any(report.message, {"token", "context"})) {
    return {FailureCategory::Request, kTokenSettingsText};
  }
  return {FailureCategory::Request, kRequestText};
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, as unsigned overflow would wrap silently. The maximum is
    // 18446744073709551615: after 1844674407370955161 a 5 still fits, since (max - 5) / 10 equals
    // that number, while a 6 is refused.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

ModelFailure classify_failed_response(Provider provider, int status, std::optional<std::string_view> retry_after,
                                      std::string_view body) {
  const ErrorReport report = read_error_report(body);
  // Worked out for every category and stored in the failure, though only a Cooldown message
  // mentions it.
  const std::uint64_t retry = retry_delay(retry_after, report);
  const Classification found = classify(provider, status, report);
  // "·" is U+00B7, written as its UTF-8 bytes.
  std::string message = fmt::format("{} \xC2\xB7 HTTP {} \xC2\xB7 {}: {}", provider_name(provider), status,
                                    failure_category_name(found.category), found.text);
  if (found.category == FailureCategory::Cooldown) message += fmt::format(" Retry after at least {}s.", retry);
  // The status is clamped before narrowing: a plain cast would turn 70000 into 4464, where this
  // gives 65535.
  return ModelFailure{std::move(message), found.category, retry,
                      static_cast<std::uint16_t>(std::clamp(status, 0, 0xFFFF))};
}

ModelOutcome read_model_response(Provider provider, const HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) {
    if (response.body_over_limit) return std::unexpected(too_large_answer_failure());
    return read_success_body(provider, response.body_text());
  }
  // A failed answer whose body went past the limit arrives without it: it is classified from its
  // status and headers alone, as one whose body cannot be read.
  const std::optional<std::string> retry_after = response.header("retry-after");
  // The view points into retry_after above, which lives until the call has returned.
  return std::unexpected(classify_failed_response(
      provider, response.status, retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt,
      response.body_text()));
}

}  // namespace dorv
