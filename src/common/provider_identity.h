#pragma once
// Which of the seven model providers a connection belongs to: the ordinal and the JSON name, as the
// local databases store them. What talking to a provider takes (hosts, key headers, request
// formats) is the model-call code's own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "common/strict_json.h"

namespace dorv {

// The ordinals are the identity inside the program (tables are indexed by them, callers compare
// them); never reorder.
enum class Provider : std::uint8_t {
  Gemini = 0,
  Groq = 1,
  OpenRouter = 2,
  OpenAi = 3,
  Anthropic = 4,
  DeepSeek = 5,
  Xai = 6,
};

inline constexpr std::size_t kProviderCount = 7;
// Declaration order, which is also the default detection order and the order of names in messages.
inline constexpr std::array<Provider, kProviderCount> kAllProviders = {
    Provider::Gemini,    Provider::Groq,     Provider::OpenRouter, Provider::OpenAi,
    Provider::Anthropic, Provider::DeepSeek, Provider::Xai,
};

constexpr std::size_t ordinal(Provider provider) { return static_cast<std::size_t>(provider); }

// The JSON name: "gemini", "groq", "openrouter", "openai", "anthropic", "deepseek", "xai".
std::string_view provider_name(Provider provider);

// Exact, case-sensitive match of the whole text against the seven names. The failure quotes the
// text and lists the seven names in order.
JsonResult<Provider> provider_variant(std::string_view name);
// One Provider from a JSON value, which must be the string of its name.
JsonResult<Provider> deserialize_provider(const Json& value);

}  // namespace dorv
