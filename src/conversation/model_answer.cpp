/*
 * Reduces a model's reply to one JSON object by peeling off what surrounds it. Each round strips a
 * code fence, then tries to parse; a JSON string or text around braces is unwrapped for the next
 * round, and plain prose becomes the "answer" of a new object. Apart from a nested "answer", the
 * object's members are not examined here.
 */
#include "conversation/model_answer.h"

#include "common/strict_json.h"
#include "common/unicode_text.h"

namespace dorv {

namespace {

constexpr std::string_view kEmptyOrOversized = "The model returned an empty or oversized response. No action ran.";
constexpr std::string_view kIncompleteFence =
    "Incomplete model response; no action ran. Try a model that supports structured output.";
constexpr std::string_view kUnsupportedFormat = "The model returned an unsupported response format. No action ran.";
constexpr std::string_view kInvalidActionJson =
    "The model returned incomplete or invalid action JSON. No tool ran. Try again with a model that supports "
    "structured responses; a paid model is not automatically required.";
constexpr std::string_view kWrappedTooOften =
    "The model repeatedly wrapped its response. No action ran; choose another model.";

constexpr int kMaxAttempts = 4;
constexpr std::string_view kFence = "```";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The nested answer: models sometimes put their whole object, as text, into "answer".
void unwrap_nested_answer(Json& answer) {
  // {"answer":"{\"answer\":\"hi\"}"} becomes {"answer":"hi"}: the inner object's other members are
  // dropped, the outer ones stay. Text that is not such an object is left alone.
  auto outer = answer.find("answer");
  if (outer == answer.end() || !outer->is_string()) return;
  auto inner = parse_json_strict(trim_unicode(outer->get_ref<const std::string&>()));
  if (!inner || !inner->is_object()) return;
  auto inner_answer = inner->find("answer");
  if (inner_answer == inner->end() || !inner_answer->is_string()) return;
  *outer = std::move(*inner_answer);
}

bool looks_like_json(std::string_view text) {
  return text.starts_with('{') || text.starts_with('[') || text.find("\"choices\"") != std::string_view::npos ||
         text.find("\"answer\"") != std::string_view::npos;
}

}  // namespace

Result<Json> parse_model_answer(std::string_view reply) {
  std::string_view working = trim_unicode(reply);
  while (working.starts_with(kByteOrderMark)) working.remove_prefix(kByteOrderMark.size());
  working = trim_unicode(working);
  // Holds the content of a JSON string once the reply turned out to be one; `working` views it.
  std::string unwrapped;

  // The limit also ends the loop when a slice between braces never parses, since cutting it again
  // changes nothing.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Tested each round, because unwrapping can leave nothing: a reply that is just the JSON
    // string "" ends here in the second round.
    if (working.empty() || working.size() > kMaxModelReplyBytes) return failure(kEmptyOrOversized);
    if (working.starts_with(kFence)) {
      // Drops the whole opening line, so a language tag such as json goes too. A closing fence is
      // optional.
      const std::size_t line_end = working.find('\n');
      if (line_end == std::string_view::npos) return failure(kIncompleteFence);
      working = trim_unicode(working.substr(line_end + 1));
      while (working.ends_with(kFence)) working.remove_suffix(kFence.size());
      working = trim_unicode(working);
    }

    if (auto value = parse_json_strict(working)) {
      if (value->is_object()) {
        unwrap_nested_answer(*value);
        return std::move(*value);
      }
      if (!value->is_string()) return failure(kUnsupportedFormat);
      std::string content = std::move(value->get_ref<std::string&>());
      // `content` dies with this round, so the trimmed text is copied into `unwrapped` before
      // `working` views it.
      unwrapped = std::string(trim_unicode(content));
      working = unwrapped;
      continue;
    }

    // The reply `Sure: {"a":1} ok` is cut to `{"a":1}`, which the next round parses.
    const std::size_t open = working.find('{');
    const std::size_t close = working.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
      working = working.substr(open, close - open + 1);
      continue;
    }
    // Reached when no opening brace is followed by a closing one: a cut-off `{"answer": "hi` is
    // refused here instead of passing as prose.
    if (looks_like_json(working)) return failure(kInvalidActionJson);
    Json answer = Json::object();
    answer["answer"] = std::string(working);
    return answer;
  }
  return failure(kWrappedTooOften);
}

}  // namespace dorv
