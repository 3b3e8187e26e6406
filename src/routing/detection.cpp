#include "routing/detection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>

#include "common/text.h"
#include "common/unicode_text.h"
#include "common/uuid.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

constexpr std::array<std::string_view, 17> kNonChatMarks = {
    "embedding",    "whisper",       "tts",         "audio", "image", "dall-e", "moderation",   "realtime", "transcri",
    "computer-use", "deep-research", "antigravity", "veo",   "lyria", "-live",  "native-audio", "robotics",
};

constexpr std::array<std::string_view, 5> kOpenAiVisionLeads = {"gpt-4o", "gpt-4.1", "gpt-5", "o3", "o4"};

constexpr std::size_t kNicknameCharacters = 80;

bool starts_with(std::string_view text, std::string_view lead) { return text.substr(0, lead.size()) == lead; }

bool is_success(int status) { return status >= 200 && status <= 299; }

// The body of a 2xx answer as JSON; nothing for a failed request, another status or a body that is
// not JSON.
std::optional<Json> success_json(const HttpOutcome& outcome) {
  if (!outcome || !is_success(outcome->status)) return std::nullopt;
  return outcome->body_json();
}

bool array_contains_string(const Json* array, std::string_view text) {
  if (!array || !array->is_array()) return false;
  return std::any_of(array->begin(), array->end(),
                     [&](const Json& item) { return item.is_string() && item.get_ref<const std::string&>() == text; });
}

// The elements of an OpenRouter catalogue's "data" by their "id", the first of each id.
class CatalogIndex {
 public:
  explicit CatalogIndex(const Json& catalog) {
    const Json* data = json_member(catalog, "data");
    if (!data || !data->is_array()) return;
    for (const Json& element : *data) {
      const Json* id = json_member(element, "id");
      if (id && id->is_string()) by_id_.try_emplace(id->get_ref<const std::string&>(), &element);
    }
  }
  const Json* find(std::string_view id) const {
    auto found = by_id_.find(std::string(id));
    return found == by_id_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string, const Json*> by_id_;
};

bool openrouter_vision(const Json* element) {
  if (!element) return false;
  const Json* architecture = json_member(*element, "architecture");
  if (!architecture) return false;
  return array_contains_string(json_member(*architecture, "input_modalities"), "image") &&
         array_contains_string(json_member(*architecture, "output_modalities"), "text");
}

bool is_zero_price(const Json& price) {
  if (!price.is_string()) return false;
  const std::string& text = price.get_ref<const std::string&>();
  double value = 1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value == 0;
}

bool openrouter_free(const Json* element) {
  if (!element) return false;
  const Json* pricing = json_member(*element, "pricing");
  if (!pricing || !pricing->is_object()) return false;
  for (std::string_view required : {"prompt", "completion"}) {
    const Json* price = json_member(*pricing, required);
    if (!price || !is_zero_price(*price)) return false;
  }
  for (std::string_view optional : {"image", "request"}) {
    const Json* price = json_member(*pricing, optional);
    if (price && !price->is_null() && !is_zero_price(*price)) return false;
  }
  return true;
}

bool vision_by_name(Provider provider, std::string_view id) {
  auto contains = [&](std::string_view part) { return id.find(part) != std::string_view::npos; };
  switch (provider) {
    case Provider::Gemini: return starts_with(id, "gemini-");
    case Provider::Groq: return contains("vision") || contains("llama-4");
    case Provider::OpenAi:
      return std::any_of(kOpenAiVisionLeads.begin(), kOpenAiVisionLeads.end(),
                         [&](std::string_view lead) { return starts_with(id, lead); });
    case Provider::Anthropic: return starts_with(id, "claude-") && !starts_with(id, "claude-2") && !contains("instant");
    case Provider::DeepSeek: return false;
    case Provider::Xai: return contains("vision") || starts_with(id, "grok-4");
    case Provider::OpenRouter: return false;  // decided by the catalogue, not the name
  }
  return false;
}

// The chat-model ids of one catalogue answer, sorted by bytes, each once.
std::vector<std::string> chat_models(Provider provider, const Json& catalog) {
  std::vector<std::string> ids;
  if (provider == Provider::Gemini) {
    if (const Json* models = json_member(catalog, "models")) {
      GeminiChatModels walk(*models);
      while (auto id = walk.next_gemini_chat_model()) ids.push_back(std::move(*id));
    }
  } else if (const Json* data = json_member(catalog, "data"); data && data->is_array()) {
    for (const Json& element : *data) {
      const Json* id = json_member(element, "id");
      if (id && id->is_string()) ids.push_back(id->get<std::string>());
    }
  }
  std::erase_if(ids, [](const std::string& id) { return !is_chat_model(id); });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The credit text of an OpenRouter "/credits" answer (null when it could not be read), and the
// balance when it was known.
struct CreditInfo {
  std::string label;
  std::optional<double> balance = std::nullopt;
  bool known = false;
};

std::string credit_balance_label(double balance) {
  const double shown = std::fabs(balance) < 0.005 ? 0.0 : balance;
  return fmt::format("${:.2f} account balance \u00b7 at connection time", shown);
}

CreditInfo openrouter_credit(const std::optional<Json>& credits_answer) {
  if (!credits_answer) return {.label = "Balance is on your provider account"};
  const Json* data = json_member(*credits_answer, "data");
  const Json* total = data ? json_member(*data, "total_credits") : nullptr;
  const Json* usage = data ? json_member(*data, "total_usage") : nullptr;
  if (!total || !usage || !total->is_number() || !usage->is_number()) {
    return {.label = "Balance is on your provider account"};
  }
  const double credits = total->get<double>();
  const double used = usage->get<double>();
  if (!std::isfinite(credits) || !std::isfinite(used)) return {.label = "Balance is on your provider account"};
  const double balance = credits - used;
  return {.label = credit_balance_label(balance), .balance = balance, .known = true};
}

std::string fixed_credit_label(Provider provider) {
  switch (provider) {
    case Provider::Gemini:
    case Provider::Groq: return "Allowance and billing are on your provider account";
    default: return "Paid balance is on your provider account";
  }
}

}  // namespace

bool is_chat_model(std::string_view model) {
  // The router asks this of thousands of ids per request; each mark is found with the library's fast
  // search.
  return with_ascii_lowercase(model, [](std::string_view id) {
    return std::none_of(kNonChatMarks.begin(), kNonChatMarks.end(),
                        [&](std::string_view mark) { return id.find(mark) != std::string_view::npos; });
  });
}

std::array<Provider, kProviderCount> detection_order(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, Provider>, 6> kForms = {{
      {kGoogleKeyLead, Provider::Gemini},
      {kAnthropicKeyLead, Provider::Anthropic},
      {kGroqKeyLead, Provider::Groq},
      {kXaiKeyLead, Provider::Xai},
      {kOpenRouterKeyLead, Provider::OpenRouter},
      {kOpenAiKeyLead, Provider::OpenAi},
  }};
  std::array<Provider, kProviderCount> order = {Provider::Gemini, Provider::Groq,      Provider::OpenRouter,
                                                Provider::OpenAi, Provider::Anthropic, Provider::DeepSeek,
                                                Provider::Xai};
  for (const auto& [lead, provider] : kForms) {
    if (!starts_with(key, lead)) continue;
    auto at = std::find(order.begin(), order.end(), provider);
    std::rotate(order.begin(), at, at + 1);
    break;
  }
  return order;
}

GeminiChatModels::GeminiChatModels(const Json& models) : models_(&models) {}

std::optional<std::string> GeminiChatModels::next_gemini_chat_model() {
  if (!models_->is_array()) return std::nullopt;
  while (index_ < models_->size()) {
    const Json& element = (*models_)[index_++];
    const Json* name = json_member(element, "name");
    if (!name || !name->is_string()) continue;
    if (!array_contains_string(json_member(element, "supportedGenerationMethods"), "generateContent")) continue;
    std::string_view id = name->get_ref<const std::string&>();
    while (starts_with(id, "models/")) id.remove_prefix(7);
    return std::string(id);
  }
  return std::nullopt;
}

bool is_vision_model(Provider provider, std::string_view model, const Json& catalog) {
  if (provider == Provider::OpenRouter) return openrouter_vision(CatalogIndex(catalog).find(model));
  return vision_by_name(provider, model);
}

std::string new_connection_id() { return random_uuid_v4(); }

namespace {

struct ProbeFlags {
  bool restricted = false;
  bool network = false;
};

// One provider's probes for the key: the new connection when the provider lists chat models.
std::optional<Slot> probe(HttpClient& http, Provider provider, const SecretString& key, std::string_view nickname,
                          const DetectionOptions& options, ProbeFlags& flags) {
  const bool openrouter = provider == Provider::OpenRouter;
  HttpOutcome first = provider_request(http, provider, key, openrouter ? "/key" : "/models", options.cancelled);
  if (!first) {
    flags.network = true;
    return std::nullopt;
  }
  if (first->status == 403) {
    flags.restricted = true;
    return std::nullopt;
  }
  if (!is_success(first->status)) return std::nullopt;
  std::optional<Json> answer = first->body_json();
  if (!answer) return std::nullopt;

  Json catalog;  // null: no list
  if (openrouter) {
    const Json* data = json_member(*answer, "data");
    if (!data || !json_member(*data, "label")) return std::nullopt;
    if (auto user_models = success_json(provider_request(http, provider, key, "/models/user", options.cancelled))) {
      catalog = std::move(*user_models);
    }
  } else {
    catalog = std::move(*answer);
  }

  std::vector<std::string> models = chat_models(provider, catalog);
  if (models.empty()) return std::nullopt;

  Slot slot;
  CreditInfo credit{.label = fixed_credit_label(provider)};
  if (openrouter) {
    HttpOutcome credits = provider_request(http, provider, key, "/credits", options.cancelled);
    if (!credits || !is_success(credits->status)) {
      credit = {.label = "Account balance unavailable with this key"};
    } else {
      credit = openrouter_credit(credits->body_json().value_or(Json()));
    }
  }

  const Json no_catalog;
  const CatalogIndex index(openrouter ? catalog : no_catalog);
  for (const std::string& id : models) {
    const bool vision = openrouter ? openrouter_vision(index.find(id)) : vision_by_name(provider, id);
    if (vision) slot.vision_models.push_back(id);
    if (openrouter && openrouter_free(index.find(id))) slot.free_models.push_back(id);
  }
  slot.id = new_connection_id();
  slot.provider = provider;
  slot.nickname = std::string(first_characters(nickname, kNicknameCharacters));
  slot.masked = masked_key(key.view());
  slot.models = std::move(models);
  slot.cost_mode = "unknown";
  slot.catalog_at = read_clock(options.clock);
  slot.credit_balance = credit.balance;
  slot.credit_label = std::move(credit.label);
  slot.credit_known = credit.known;
  slot.status = "ready";
  slot.retry_at = std::nullopt;
  slot.ordinal = 1;
  return slot;
}

}  // namespace

Result<Slot> detect_provider(HttpClient& http, const SecretString& key, std::string_view nickname,
                             const DetectionOptions& options) {
  ProbeFlags flags;
  for (Provider provider : detection_order(key.view())) {
    if (options.cancelled && options.cancelled()) return failure(kDetectionNetworkText);
    if (auto slot = probe(http, provider, key, nickname, options, flags)) return std::move(*slot);
  }
  if (flags.restricted) return failure(kDetectionRestrictedText);
  if (flags.network) return failure(kDetectionNetworkText);
  return failure(kDetectionRefusedText);
}

std::optional<Slot> detect_at_provider(HttpClient& http, Provider provider, const SecretString& key,
                                       std::string_view nickname, const DetectionOptions& options) {
  if (options.cancelled && options.cancelled()) return std::nullopt;
  ProbeFlags flags;
  return probe(http, provider, key, nickname, options, flags);
}

}  // namespace dorv
