#pragma once
// The first half of a model call: which system prompt a call carries, its output-token limit, and
// the exact request that goes to each provider family.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/secret_string.h"
#include "platform/http_client.h"
#include "providers/provider.h"

namespace dorv {

// The frame a desktop step's click coordinates come in: the desktop prompt asks Gemini for a 0-1000
// grid over the image it was sent, and every other provider for pixels of that image. The caller
// converts a click to screen pixels from this frame.
enum class CoordinateFrame : std::uint8_t { ImagePixels, Grid1000 };
// The grid's far edge: x=1000 is the right edge of the image, y=1000 its bottom.
inline constexpr std::uint32_t kGridExtent = 1000;
CoordinateFrame coordinate_frame(Provider provider);

// One call to one model of one connection. Everything is borrowed from the caller for the call;
// the key travels beside it.
struct ModelCall {
  Provider provider = Provider::Gemini;
  std::string_view model;   // the id as the provider lists it (Gemini: without "models/")
  std::string_view prompt;  // the finished user text
  // One PNG image as base64 text, without a data-URL prefix.
  std::optional<std::string_view> image_base64 = std::nullopt;
  bool project = false;     // asks for a small website project
  bool desktop = false;     // plans one desktop step
  bool diagnostic = false;  // a connection test: short limit, no thinking or reasoning settings
};

// desktop wins over project, project over the answer prompt; diagnostic never changes the prompt.
std::string_view system_prompt_for(const ModelCall& call);
// 1024 on a connection test, else 8000 for a project, else 4000.
std::uint32_t output_limit(const ModelCall& call);
// The desktop executor prompt with every pixel rule replaced by the grid rule.
std::string_view gemini_desktop_prompt();

// The JSON body of the call in its provider's format.
Json model_request_body(const ModelCall& call);
// "/models/ID:generateContent" (the id inserted unchanged), "/messages" or "/chat/completions".
std::string model_request_path(const ModelCall& call);

// The most bytes of an answer's body a model call takes in. The largest answer anything accepts
// is a picture of 28,000,000 Base64 characters; this leaves room for the JSON around it and no
// more. A longer body is dropped as it arrives (or at its head, when it declares its length), so
// an endless or oversized answer never fills memory.
inline constexpr std::size_t kModelAnswerBodyLimit = 30'000'000;

// The whole POST: base + path, the key headers, the JSON body and its content type, and the body
// limit on its answer; no time-out of its own. Fails without building anything when the key
// cannot be sent in a header.
Fallible<HttpRequest, HttpFailure> build_model_request(const ModelCall& call, const SecretString& key);

}  // namespace dorv
