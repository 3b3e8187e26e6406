#pragma once
// Answering one model request with fall-back: the chosen connection and model (or the router's own
// pick), one "dorv-route" event per attempt, at most six calls, and every outcome recorded in the
// model health, the connection state and the diagnostics.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "providers/model_request.h"
#include "routing/candidates.h"
#include "routing/router_context.h"
#include "vault/credential_vault.h"
#include "vault/routing_policy.h"

namespace dorv {

inline constexpr const char* kRouteEvent = "dorv-route";
inline constexpr std::uint32_t kMaxRouteAttempts = 6;

// A moment by which the whole routed call must be over, the refresh and every attempt included. Once
// it passes, the transfer in flight is dropped and the request ends with `expired_text`; nothing is
// recorded for the attempt it cut short, so the connection keeps its state.
struct RouteDeadline {
  std::chrono::steady_clock::time_point at;
  std::string_view expired_text;
  // The clock `at` is read against; tests move one of their own.
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;

  bool passed() const { return now() >= at; }
};

// A desktop planning step gets this long from the moment it starts.
inline constexpr std::chrono::seconds kDesktopStepTimeLimit{90};
inline constexpr std::string_view kDesktopStepTimedOut =
    "Desktop model response timed out after 90 seconds. This step was not executed. No automatic retry; check "
    "the connection or choose another vision model.";
// A step whose time ran out while the connection's key was being read (the keyring's unlock prompt
// holds the read for as long as it is up) says kKeyringLockedText: no model was asked.
// The deadline of one desktop planning step that starts now.
RouteDeadline desktop_step_deadline();

// What a readable answer must also pass before it counts (a desktop step, say): a failure is the
// message the user sees, and the connection is treated as one that answered with something it
// cannot act on. The router itself knows nothing of what an answer is for.
using ReplyCheck = std::function<Status(std::string_view reply)>;

struct RouteRequest {
  std::string_view task_id;  // only carried in the events
  std::string_view prompt;   // what the model receives
  // When set, the prompt instead: made once, just before the first model call, so that what it
  // waits for (reads started beside the router's own) runs while the router reads.
  std::function<std::string()> late_prompt = {};
  std::string_view text;  // the user's own words, for the strong-model test
  std::optional<std::string_view> image_base64 = std::nullopt;
  RoutingMode mode = RoutingMode::FreeOnly;
  bool project = false;
  bool desktop = false;
  bool single_attempt = false;
  // A connection the user fixed, and its model; without one the router chooses both.
  std::optional<std::string_view> slot_id = std::nullopt;
  std::string_view model = {};
  // Empty: only the stop, the caller's `abandoned` and the HTTP client's own limits end the call.
  std::optional<RouteDeadline> deadline = std::nullopt;
  // Empty: every readable answer counts. A single attempt is not checked either.
  ReplyCheck reply_check = {};
};

struct RoutedAnswer {
  std::string text;
  ModelCandidate candidate;
  // How a desktop step's click coordinates are to be read: the frame its provider was asked for.
  CoordinateFrame frame = CoordinateFrame::ImagePixels;
};

// Blocks for the calls: run it on a worker of the task that took `generation`.
Result<RoutedAnswer> route_and_call(const RouterContext& context, std::uint64_t generation,
                                    const RouteRequest& request);

}  // namespace dorv
