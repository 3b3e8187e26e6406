#pragma once
// Reading what the image services answer: the image-model lists of Gemini and OpenRouter, the
// picture inside a generation reply and the cost the service reported. Nothing here talks to the
// network; every reader takes a parsed reply.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/provider_identity.h"
#include "vault/routing_policy.h"
#include "vault/slot.h"

namespace dorv {

// A Gemini model name without its leading "models/" prefixes (however many), when it names an
// image model: it begins "gemini-" and holds "image" or "nano-banana" (both case-sensitive).
std::optional<std::string> gemini_image_model_name(const Json& model);

// The model ids of a list reply, sorted byte-wise (stably, duplicates kept): Gemini's `models`
// filtered by gemini_image_model_name, OpenRouter's `data` ids. A reply without a usable list
// answers an empty list.
std::vector<std::string> image_model_ids(Provider provider, const Json& reply);

// The Base64 text of the first Gemini part that carries a picture: `inlineData.data`, else
// `inline_data.data`, each only when it is a string.
std::optional<std::string> find_inline_image_data(const Json& parts);

// The Base64 text of the picture in a generation reply: OpenRouter's first `data` element's
// `b64_json`, Gemini's first candidate's content parts.
std::optional<std::string> generated_image_data(Provider provider, const Json& reply);

// `usage.cost` copied unchanged; null when either is missing.
Json reported_image_cost(const Json& reply);

// Under "free only" only a Gemini connection on a free account may generate; the other modes allow
// any Gemini or OpenRouter connection.
bool image_spending_allowed(RoutingMode mode, const Slot& slot);

}  // namespace dorv
