#pragma once
// Image models and image generation through a Gemini or OpenRouter connection: the list of image
// models a connection's key is offered, and one picture made from a prompt and saved as a new file
// in Downloads/"Dorv Images". Generation is paid or uses quota, so it runs under the one-task gate,
// obeys the spending mode, can be stopped, and is never retried.
//
// Both block (the databases, the credential store, the network): call them from a worker thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "images/image_folder.h"
#include "studio/studio_client.h"
#include "vault/database.h"

namespace dorv {

// The most bytes a prompt may have, and the most Base64 characters of a returned picture.
inline constexpr std::size_t kMaxImagePromptBytes = 12'000;
inline constexpr std::size_t kMaxImageBase64Length = 28'000'000;

// The image model ids of one connection, sorted byte-wise. Fails with load_slots' messages,
// "Select a connection", load_connection_key's messages (read before the provider is looked at),
// "Image generation currently supports Gemini and OpenRouter connections", "Cannot create network
// client" or read_capped_response's messages.
Result<std::vector<std::string>> list_image_models(Guarded<Database>& vault_db, const StudioContext& studio,
                                                   std::string_view connection_id);

struct ImageGenerationContext {
  TaskGate& task_gate;
  const std::atomic<std::uint64_t>& task_generation;
  const StopSignal& stop_signal;
  Guarded<Database>& vault_db;
  StudioContext studio;
  DownloadsLocator downloads;
};

struct ImageGenerationRequest {
  std::string connection_id;
  std::string model;
  std::string prompt;
};

// `generate_image`: {"path","dataUrl","cost","model"} for the new file, or one sentence. A stop
// while the request waits for its answer drops it ("Stopped; image service may still
// complete/bill the request. No automatic retry."); one noticed after the answer ends with
// "Stopped". No file is written when the generation ends with a stop.
Result<Json> run_image_generation(const ImageGenerationContext& context, const ImageGenerationRequest& request);

}  // namespace dorv
