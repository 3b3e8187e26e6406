/*
 * Gets the answer text out of a 2xx body. read_success_body parses it, looks for a sign that the
 * output limit was reached, extracts the text in the family's format and checks its size; the
 * first step that fails decides which failure is returned.
 */
#include "providers/response_text.h"

namespace dorv {
namespace {

// The first element of a non-empty array member, or null.
const Json* first_of(const Json* value, std::string_view name) {
  const Json* array = json_member(value, name);
  // An empty array must be caught here, since front() needs an element to refer to.
  if (array == nullptr || !array->is_array() || array->empty()) return nullptr;
  return &array->front();
}

bool is_string_equal(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Any family's way of saying the output limit was reached; checked for every provider.
bool reached_output_limit(const Json& body) {
  return is_string_equal(json_member(first_of(&body, "candidates"), "finishReason"), "MAX_TOKENS") ||
         is_string_equal(json_member(&body, "stop_reason"), "max_tokens") ||
         is_string_equal(json_member(first_of(&body, "choices"), "finish_reason"), "length");
}

std::optional<std::string> answer_text(Provider provider, const Json& body) {
  switch (request_family(provider)) {
    case RequestFamily::Gemini:
      return collect_response_text(json_member(json_member(first_of(&body, "candidates"), "content"), "parts"));
    case RequestFamily::Anthropic: return collect_response_text(json_member(&body, "content"));
    case RequestFamily::OpenAiCompatible: break;
  }
  // Chat completions are read for a plain string here; content in any other form, an array of
  // parts included, gives nothing.
  const Json* content = json_member(json_member(first_of(&body, "choices"), "message"), "content");
  if (content == nullptr || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

}  // namespace

std::optional<std::string> collect_response_text(const Json* parts) {
  if (parts == nullptr || !parts->is_array()) return std::nullopt;
  std::string text;
  // A flag and not text.empty(), because a part may hold an empty string: the parts "" and "a"
  // give a line feed followed by "a", and testing the text would lose that line feed.
  bool first = true;
  for (const Json& part : *parts) {
    const Json* thought = json_member(&part, "thought");
    // The flag must be a real boolean; a "thought" of any other type does not hide its part.
    if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
    const Json* part_text = json_member(&part, "text");
    if (part_text == nullptr || !part_text->is_string()) continue;
    if (!first) text.push_back('\n');
    text.append(part_text->get_ref<const std::string&>());
    first = false;
  }
  // An array without a usable part gives an empty string, not nothing; read_success_body treats
  // both as no usable text.
  return text;
}

ModelOutcome read_success_body(Provider provider, std::string_view body) {
  const std::optional<Json> json = parse_json(body);
  if (!json) return std::unexpected(invalid_response_failure());
  // Comes before the extraction so that a cut-off answer is not passed on as a whole one.
  if (reached_output_limit(*json)) return std::unexpected(truncated_failure());
  std::optional<std::string> text = answer_text(provider, *json);
  if (!text || text->empty()) return std::unexpected(no_usable_text_failure());
  // Counted in bytes, not characters: 99,999 bytes pass and 100,000 fail, which 50,000 two-byte
  // Persian letters already reach.
  if (text->size() >= kMaxAnswerBytes) return std::unexpected(too_long_answer_failure());
  return std::move(*text);
}

}  // namespace dorv
