#pragma once
// Finding out which provider issued a pasted key, and what that key can reach: the chat models,
// those that accept images, those that cost nothing, and the credit text. Nothing is stored here;
// the caller keeps what it wants.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "platform/http_client.h"
#include "providers/provider.h"
#include "vault/slot.h"

namespace dorv {

inline constexpr const char* kDetectionRestrictedText =
    "No authenticated model list was obtained. A provider reported restricted access; check permissions.";
inline constexpr const char* kDetectionNetworkText =
    "Detection could not complete. Check connectivity or provider availability.";
inline constexpr const char* kDetectionRefusedText =
    "No supported provider accepted this key. Check the key and its permissions.";

// The vendors' key leads, tested in this order.
inline constexpr std::string_view kGoogleKeyLead = "AIza";
inline constexpr std::string_view kAnthropicKeyLead = "sk-ant-";
inline constexpr std::string_view kGroqKeyLead = "gsk_";
inline constexpr std::string_view kXaiKeyLead = "xai-";
inline constexpr std::string_view kOpenRouterKeyLead = "sk-or-";
inline constexpr std::string_view kOpenAiKeyLead = "sk-";

// False for embedding, speech, image and other non-chat models, by substrings of the lower-cased id.
bool is_chat_model(std::string_view model);

// The seven providers in the order detection tries them for this key: the fixed order, with the
// provider that the key's form names moved to the front.
std::array<Provider, kProviderCount> detection_order(std::string_view key);

// Walks a Gemini "models" array: the names (without their leading "models/") of the elements that
// support "generateContent".
class GeminiChatModels {
 public:
  explicit GeminiChatModels(const Json& models);
  std::optional<std::string> next_gemini_chat_model();

 private:
  const Json* models_;
  std::size_t index_ = 0;
};

bool is_vision_model(Provider provider, std::string_view model, const Json& catalog);

// A new random version-4 UUID, lower case with hyphens.
std::string new_connection_id();

struct DetectionOptions {
  Clock clock = {};
  // Polled while a request runs and before each request; when it answers true the request in flight
  // is dropped and detection ends at once (its result then means nothing: the caller answers the stop).
  std::function<bool()> cancelled = {};
};

// Tries the key at each provider in detection_order until one lists chat models, and builds the new
// connection (status "ready", ordinal 1, cost mode "unknown", no quota group). Fails with one of the
// three texts above. Blocks on the network: call it from a worker.
Result<Slot> detect_provider(HttpClient& http, const SecretString& key, std::string_view nickname,
                             const DetectionOptions& options = {});

// The same probes at one provider only: its new connection, or nothing when it does not list chat
// models for the key (whatever the reason). For re-reading a stored connection's catalogue, whose
// provider is known: the key goes to no other provider.
std::optional<Slot> detect_at_provider(HttpClient& http, Provider provider, const SecretString& key,
                                       std::string_view nickname, const DetectionOptions& options = {});

}  // namespace dorv
