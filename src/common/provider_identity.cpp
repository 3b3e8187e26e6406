/*
 * Maps providers to their JSON names through one table and back by searching that same table, so
 * both directions agree. Reading a JSON value checks its type first, then hands the string to the
 * name search.
 */
#include "common/provider_identity.h"

#include <fmt/format.h>

#include <string>

namespace dorv {
namespace {

// Indexed by ordinal.
constexpr std::array<std::string_view, kProviderCount> kProviderNames = {
    "gemini", "groq", "openrouter", "openai", "anthropic", "deepseek", "xai",
};

// Each name is written as a JSON string, so the list reads "gemini", "groq" and so on, quotes
// included.
std::string expected_names() {
  std::string names;
  for (Provider provider : kAllProviders) {
    if (!names.empty()) names += ", ";
    names += to_json_text(Json(provider_name(provider)));
  }
  return names;
}

}  // namespace

// The remainder keeps the index inside the table: a value cast from 7 gives 7 % 7 = 0, "gemini".
std::string_view provider_name(Provider provider) { return kProviderNames[ordinal(provider) % kProviderCount]; }

JsonResult<Provider> provider_variant(std::string_view name) {
  for (Provider provider : kAllProviders) {
    if (provider_name(provider) == name) return provider;
  }
  return json_refusal(JsonFault::Unexpected, fmt::format("unknown provider {}, expected one of {}",
                                                         to_json_text(Json(name)), expected_names()));
}

JsonResult<Provider> deserialize_provider(const Json& value) {
  if (!value.is_string()) {
    return json_refusal(JsonFault::WrongType, fmt::format("expected a provider name (one of {}), found a JSON {}",
                                                          expected_names(), value.type_name()));
  }
  return provider_variant(value.get_ref<const std::string&>());
}

}  // namespace dorv
