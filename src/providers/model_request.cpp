/*
 * Builds the HTTP POST for a model call. build_model_request checks the key, joins base URL and
 * path, adds the key headers, and serializes the body that model_request_body picks by the
 * provider's request family. The three body shapes draw on the same helpers for user text, system
 * prompt and output limit, so a change there reaches every provider. A desktop call to a Grid1000
 * provider carries the grid rule twice: in its system prompt and at the end of its user text.
 */
#include "providers/model_request.h"

#include <algorithm>

#include "providers/json_body.h"
#include "providers/prompts.h"

namespace dorv {
namespace {

constexpr std::uint32_t kGeminiMinimumOutput = 12000;
constexpr std::uint32_t kOpenRouterMinimumOutput = 8000;

// Searches the source text and not the result, so a replacement that contains the searched words
// is not replaced again. The searched words must not be empty: find would then return the same
// position forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size() + to.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
    result.append(text.substr(start, found - start)).append(to);
    start = found + from.size();
  }
  result.append(text.substr(start));
  return result;
}

bool asks_for_grid(const ModelCall& call) {
  return call.desktop && coordinate_frame(call.provider) == CoordinateFrame::Grid1000;
}

std::string user_text(const ModelCall& call) {
  std::string text(call.prompt);
  if (asks_for_grid(call)) text.append("\n").append(kGridRule);
  return text;
}

// Thinking on the models that support it, kept small; never on a connection test, and never on
// models that may not know the setting.
std::optional<Json> gemini_thinking_config(const ModelCall& call) {
  if (call.diagnostic) return std::nullopt;
  // The 2.5 models take a token budget, the 3 models a named level; an id with neither prefix gets
  // no thinkingConfig at all.
  if (call.model.starts_with("gemini-2.5")) return Json{{"thinkingBudget", call.desktop ? 1024 : 2048}};
  if (call.model.starts_with("gemini-3")) return Json{{"thinkingLevel", "low"}};
  return std::nullopt;
}

Json gemini_body(const ModelCall& call) {
  const std::uint32_t limit = output_limit(call);
  // Json::array is spelled out because bare braces around name and value pairs would be read as an
  // object.
  Json parts = Json::array({Json{{"text", user_text(call)}}});
  if (call.image_base64) {
    parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", *call.image_base64}}}});
  }
  // output_limit is at most 8000, so outside a connection test the maximum comes out as 12000; a
  // connection test keeps its 1024.
  Json generation = {
      {"maxOutputTokens", call.diagnostic ? limit : std::max(limit, kGeminiMinimumOutput)},
      {"responseMimeType", "application/json"},
  };
  if (auto thinking = gemini_thinking_config(call)) generation["thinkingConfig"] = std::move(*thinking);
  return {
      {"system_instruction", {{"parts", Json::array({Json{{"text", system_prompt_for(call)}}})}}},
      {"contents", Json::array({Json{{"role", "user"}, {"parts", std::move(parts)}}})},
      {"generationConfig", std::move(generation)},
  };
}

Json anthropic_body(const ModelCall& call) {
  Json content = Json::array({Json{{"type", "text"}, {"text", user_text(call)}}});
  if (call.image_base64) {
    content.push_back({{"type", "image"},
                       {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", *call.image_base64}}}});
  }
  return {
      {"model", call.model},
      {"max_tokens", output_limit(call)},
      {"system", system_prompt_for(call)},
      {"messages", Json::array({Json{{"role", "user"}, {"content", std::move(content)}}})},
  };
}

Json chat_completions_body(const ModelCall& call) {
  const std::uint32_t limit = output_limit(call);
  Json content = Json::array({Json{{"type", "text"}, {"text", user_text(call)}}});
  if (call.image_base64) {
    std::string url = "data:image/png;base64,";
    url.append(*call.image_base64);
    content.push_back({{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}});
  }
  Json body = {
      {"model", call.model},
      {"max_tokens", limit},
      {"messages", Json::array({Json{{"role", "system"}, {"content", system_prompt_for(call)}},
                                Json{{"role", "user"}, {"content", std::move(content)}}})},
  };
  // OpenRouter's floor lifts an answer's 4000 to 8000 and leaves a project's 8000 as it is. A
  // connection test skips this branch and keeps max_tokens at 1024, without reasoning settings.
  if (call.provider == Provider::OpenRouter && !call.diagnostic) {
    body["max_tokens"] = std::max(limit, kOpenRouterMinimumOutput);
    body["reasoning"] = {{"effort", "low"}, {"exclude", true}};
  } else if (call.provider == Provider::OpenAi) {
    // OpenAI gets the limit as max_completion_tokens, so the other name is removed and not sent
    // beside it.
    body.erase("max_tokens");
    body["max_completion_tokens"] = limit;
  }
  return body;
}

}  // namespace

CoordinateFrame coordinate_frame(Provider provider) {
  return provider == Provider::Gemini ? CoordinateFrame::Grid1000 : CoordinateFrame::ImagePixels;
}

std::string_view gemini_desktop_prompt() {
  // Built on first use and kept, so the returned view stays valid after the call; the language
  // makes this first use thread-safe.
  static const std::string prompt = replace_all(kDesktopPrompt, kPixelRule, kGridRule);
  return prompt;
}

std::string_view system_prompt_for(const ModelCall& call) {
  if (call.desktop) return asks_for_grid(call) ? gemini_desktop_prompt() : kDesktopPrompt;
  if (call.project) return kWebsitePrompt;
  return kAnswerPrompt;
}

std::uint32_t output_limit(const ModelCall& call) {
  if (call.diagnostic) return 1024;
  if (call.project) return 8000;
  return 4000;
}

// The OpenAI-compatible family leaves the switch and takes the return below it, as it does in
// model_request_path; the two must agree, since each path expects its own body shape.
Json model_request_body(const ModelCall& call) {
  switch (request_family(call.provider)) {
    case RequestFamily::Gemini: return gemini_body(call);
    case RequestFamily::Anthropic: return anthropic_body(call);
    case RequestFamily::OpenAiCompatible: break;
  }
  return chat_completions_body(call);
}

// Gemini gets the model id here, in the path, and gemini_body carries none; the other families
// name the model in the body.
std::string model_request_path(const ModelCall& call) {
  switch (request_family(call.provider)) {
    case RequestFamily::Gemini: {
      std::string path = "/models/";
      path.append(call.model).append(":generateContent");
      return path;
    }
    case RequestFamily::Anthropic: return "/messages";
    case RequestFamily::OpenAiCompatible: break;
  }
  return "/chat/completions";
}

Fallible<HttpRequest, HttpFailure> build_model_request(const ModelCall& call, const SecretString& key) {
  if (!is_sendable_key(key.view())) return std::unexpected(unsendable_key_failure());
  std::string url(provider_base_url(call.provider));
  url.append(model_request_path(call));
  HttpRequest request(HttpMethod::Post, std::move(url));
  if (!provider_auth_headers(request, call.provider, key)) return std::unexpected(unsendable_key_failure());
  request.set_body(json_body_bytes(model_request_body(call)), "application/json");
  request.set_body_limit(kModelAnswerBodyLimit);
  return request;
}

}  // namespace dorv
