#pragma once
// Answering one model request with fall-back: the chosen connection and model (or the router's own
// pick), one "dorv-route" event per attempt, at most six calls, and every outcome recorded in the
// model health, the connection state and the diagnostics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "routing/candidates.h"
#include "routing/router_context.h"
#include "vault/routing_policy.h"

namespace dorv {

inline constexpr const char* kRouteEvent = "dorv-route";
inline constexpr std::uint32_t kMaxRouteAttempts = 6;

struct RouteRequest {
  std::string_view task_id;  // only carried in the events
  std::string_view prompt;   // what the model receives
  std::string_view text;     // the user's own words, for the strong-model test
  std::optional<std::string_view> image_base64 = std::nullopt;
  RoutingMode mode = RoutingMode::FreeOnly;
  bool project = false;
  bool desktop = false;
  bool single_attempt = false;
  // A connection the user fixed, and its model; without one the router chooses both.
  std::optional<std::string_view> slot_id = std::nullopt;
  std::string_view model = {};
};

struct RoutedAnswer {
  std::string text;
  ModelCandidate candidate;
};

// Blocks for the calls: run it on a worker of the task that took `generation`.
Result<RoutedAnswer> route_and_call(const RouterContext& context, std::uint64_t generation, const RouteRequest& request);

}  // namespace dorv
