/*
 * Picks model ids, picture data and cost out of parsed replies whose shape is not guaranteed. The
 * small helpers at the top turn a missing or wrongly typed value into an empty result, so the
 * public readers can walk down several levels and report absence only at the end. It also holds
 * the rule for which slots may spend.
 */
#include "images/image_replies.h"

#include <algorithm>
#include <string_view>

namespace dorv {
namespace {

const Json* first_element(const Json* array) {
  if (array == nullptr || !array->is_array() || array->empty()) return nullptr;
  return &array->front();
}

// A member of another type counts as missing; the type is tested before the text is taken out.
std::optional<std::string> string_member(const Json* value, std::string_view name) {
  const Json* member = json_member(value, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

std::optional<std::string> gemini_image_model_name(const Json& model) {
  auto name = string_member(&model, "name");
  if (!name) return std::nullopt;
  constexpr std::string_view kPrefix = "models/";
  // A view into the local name, so the result is copied out on return. "models/gemini-x-image"
  // gives "gemini-x-image", while "models/imagen-x" is dropped by the next test.
  std::string_view rest = *name;
  while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  if (!rest.starts_with("gemini-")) return std::nullopt;
  if (!rest.contains("image") && !rest.contains("nano-banana")) return std::nullopt;
  return std::string(rest);
}

std::vector<std::string> image_model_ids(Provider provider, const Json& reply) {
  std::vector<std::string> ids;
  const bool gemini = provider == Provider::Gemini;
  const Json* list = json_member(reply, gemini ? "models" : "data");
  if (list != nullptr && list->is_array()) {
    for (const Json& element : *list) {
      // An element without a usable id is skipped on its own; the rest of the list is kept.
      auto id = gemini ? gemini_image_model_name(element) : string_member(&element, "id");
      if (id) ids.push_back(std::move(*id));
    }
  }
  std::ranges::stable_sort(ids);
  return ids;
}

std::optional<std::string> find_inline_image_data(const Json& parts) {
  if (!parts.is_array()) return std::nullopt;
  for (const Json& part : parts) {
    if (auto data = string_member(json_member(part, "inlineData"), "data")) return data;
    // Also reached when inlineData exists but its data is not a string.
    if (auto data = string_member(json_member(part, "inline_data"), "data")) return data;
  }
  return std::nullopt;
}

std::optional<std::string> generated_image_data(Provider provider, const Json& reply) {
  if (provider == Provider::OpenRouter) return string_member(first_element(json_member(reply, "data")), "b64_json");
  const Json* candidate = first_element(json_member(reply, "candidates"));
  const Json* parts = json_member(json_member(candidate, "content"), "parts");
  // The search takes a reference, so a missing parts list has to end here.
  if (parts == nullptr) return std::nullopt;
  return find_inline_image_data(*parts);
}

Json reported_image_cost(const Json& reply) {
  const Json* cost = json_member(json_member(reply, "usage"), "cost");
  return cost == nullptr ? Json(nullptr) : *cost;
}

bool image_spending_allowed(RoutingMode mode, const Slot& slot) {
  // The provider is not looked at in the paid modes; image_request does that later.
  if (mode != RoutingMode::FreeOnly) return true;
  return slot.provider == Provider::Gemini && slot.cost_mode == "free_account";
}

}  // namespace dorv
