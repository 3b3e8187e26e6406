/*
 * Turns a chosen connection and a prompt into a saved picture, and lists the models that can make
 * one. Both public calls find the slot first, then load its key, then ask the provider for its
 * image models; generation goes on only when the requested model is in that fresh list. Requests
 * are built by image_request and sent through send_with_key, and the readers in image_replies pick
 * the answer apart. Generation puts its local checks before the key and the network, and writes
 * the file only after the last stop check and the format checks have passed.
 */
#include "images/image_generation.h"

#include <algorithm>

#include "common/strict_base64.h"
#include "common/unicode_text.h"
#include "images/image_replies.h"
#include "images/picture_format.h"
#include "providers/provider.h"
#include "vault/connections.h"
#include "vault/routing_policy.h"

namespace dorv {
namespace {

constexpr const char* kSelectConnection = "Select a connection";
constexpr const char* kStoppedWhileWaiting =
    "Stopped; image service may still complete/bill the request. No automatic retry.";

// An authenticated request to the image service of the connection's provider; nothing for a
// provider without one.
std::optional<HttpRequest> image_request(Provider provider, HttpMethod method, std::string_view path) {
  // The only place that limits providers: callers turn the empty result into their own message, so
  // a new provider must be added here as well as in the path and body helpers.
  if (provider != Provider::Gemini && provider != Provider::OpenRouter) return std::nullopt;
  return HttpRequest(method, std::string(provider_base_url(provider)) + std::string(path));
}

// Adds the key and sends; the key's header is wiped by the HTTP layer after use. A key that
// cannot travel in a header never leaves: that counts as a transfer that got no answer.
HttpOutcome send_with_key(HttpClient& client, HttpRequest& request, Provider provider, const SecretString& key) {
  if (!provider_auth_headers(request, provider, key)) return std::unexpected(unsendable_key_failure());
  return send_capped(client, request);
}

// Looks the id up in the slots loaded by this call and returns the slot by value, so it outlives
// the list it came from.
Result<Slot> require_slot(Guarded<Database>& vault_db, std::string_view id) {
  auto slots = TRY(load_slots(vault_db));
  auto slot = find_slot(std::move(slots), id);
  if (!slot) return failure(kSelectConnection);
  return std::move(*slot);
}

// OpenRouter takes the model in the body, while Gemini takes it in the path. Gemini is asked for
// text and image together, so text parts may come before the picture in its reply.
Json generation_body(Provider provider, const ImageGenerationRequest& request) {
  if (provider == Provider::OpenRouter) return Json{{"model", request.model}, {"prompt", request.prompt}};
  return Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", request.prompt}}})}}})},
              {"generationConfig", Json{{"responseModalities", Json::array({"TEXT", "IMAGE"})}}}};
}

std::string generation_path(Provider provider, std::string_view model) {
  if (provider == Provider::OpenRouter) return "/images";
  return "/models/" + std::string(model) + ":generateContent";
}

// The image model ids offered to a slot's key.
Result<std::vector<std::string>> image_models_of(const StudioContext& studio, const Slot& slot,
                                                 const SecretString& key) {
  // Any provider but Gemini gets the OpenRouter path here, which does no harm because
  // image_request refuses the others before a client is made.
  auto request =
      image_request(slot.provider, HttpMethod::Get, slot.provider == Provider::Gemini ? "/models" : "/images/models");
  if (!request) return failure("Image generation currently supports Gemini and OpenRouter connections");
  const auto client = TRY(studio_client(studio.http_settings));
  const Json reply = TRY(read_capped_response(send_with_key(*client, *request, slot.provider, key)));
  return image_model_ids(slot.provider, reply);
}

}  // namespace

Result<std::vector<std::string>> list_image_models(Guarded<Database>& vault_db, const StudioContext& studio,
                                                   std::string_view connection_id) {
  const Slot slot = TRY(require_slot(vault_db, connection_id));
  const SecretString key = TRY(load_connection_key(vault_db, studio.credentials, slot.id));
  return image_models_of(studio, slot, key);
}

Result<Json> run_image_generation(const ImageGenerationContext& context, const ImageGenerationRequest& request) {
  const auto permit = context.task_gate.try_acquire();
  if (!permit) return failure("Stop the current task first");
  // The limit counts bytes, not characters: a prompt of exactly 12,000 bytes passes, and letters
  // outside ASCII use up several each in UTF-8.
  if (is_blank(request.prompt) || request.prompt.size() > kMaxImagePromptBytes) {
    return failure("Describe an image in under 12 KB");
  }
  const Slot slot = TRY(require_slot(context.vault_db, request.connection_id));
  const Policy policy = TRY(load_route_prefs(context.vault_db));
  // Decided before the key is loaded, so a call the spending mode forbids causes no network
  // traffic, not even for the model list.
  if (!image_spending_allowed(policy.mode, slot)) {
    return failure(
        "This image adapter cannot verify zero pricing. Free only blocks the call; explicitly choose Balanced/Quality "
        "to allow image API charges, or use a genuinely billing-disabled Gemini account.");
  }
  const SecretString key = TRY(load_connection_key(context.vault_db, context.studio.credentials, slot.id));
  const auto models = TRY(image_models_of(context.studio, slot, key));
  // The name must match a listed id exactly. Gemini ids are listed without "models/", which
  // generation_path adds itself, so a name that still carries the prefix is refused.
  if (std::ranges::find(models, request.model) == models.end()) {
    return failure("Refresh and select a listed image model");
  }

  // Remembered before sending, so that the comparison after the reply can tell whether a stop came
  // in between.
  const std::uint64_t generation = context.task_generation.load(std::memory_order_acquire);
  const auto client = TRY(studio_client(context.studio.http_settings));
  auto http_request = image_request(slot.provider, HttpMethod::Post, generation_path(slot.provider, request.model));
  if (!http_request) return failure("Image generation currently supports Gemini and OpenRouter connections");
  http_request->set_json_body(generation_body(slot.provider, request));
  // The stop races the request from the moment it is sent; a stop that wins drops the transfer.
  const StopSignal::Waiter waiter = context.stop_signal.waiter();
  // The callback refers to the local waiter, so it may be called only while the send below is
  // running.
  http_request->set_cancel([&waiter] { return waiter.stopped(); });
  const HttpOutcome outcome = send_with_key(*client, *http_request, slot.provider, key);
  // Checked ahead of the general reader so that a stopped request gets the warning about possible
  // billing instead of an ordinary transfer error.
  if (!outcome && outcome.error().kind == HttpFailureKind::Cancelled) return failure(kStoppedWhileWaiting);
  const Json reply = TRY(read_capped_response(outcome));
  if (stopped_since(context.task_generation, generation)) return failure("Stopped");

  const std::optional<std::string> data = generated_image_data(slot.provider, reply);
  if (!data) return failure("No image returned. The request is not retried automatically.");
  // Checked before decoding to bound the memory used: 28,000,000 Base64 characters decode to about
  // 21,000,000 bytes.
  if (data->size() > kMaxImageBase64Length) return failure("Generated image is too large");
  const auto picture = base64_decode_strict(*data);
  if (!picture) return failure("Invalid image data");
  // The bytes decide the extension and MIME type; whatever type the service states is not
  // consulted.
  const auto format = saved_picture_format(*picture);
  if (!format) return failure("Only PNG, JPEG and WebP outputs are supported; SVG/unknown formats are not rendered");
  const auto path = TRY(save_generated_image(context.downloads, format->extension, *picture));

  Json answer = Json::object();
  answer["path"] = path.string();
  // Reuses the Base64 text as received, which the strict decoder has accepted, instead of encoding
  // the picture again.
  answer["dataUrl"] = "data:" + std::string(format->mime_type) + ";base64," + *data;
  answer["cost"] = reported_image_cost(reply);
  answer["model"] = request.model;
  return answer;
}

}  // namespace dorv
