#pragma once
// Which connection and model a request like the given one would go to: the router's first twelve
// candidates after the stale catalogues are brought up to date. No event, no model call.
#include <chrono>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/task_control.h"
#include "routing/candidates.h"
#include "routing/router_context.h"

namespace dorv {

inline constexpr std::size_t kPreviewCandidates = 12;
inline constexpr std::chrono::milliseconds kPreviewRefreshLimit{45'000};
inline constexpr const char* kPreviewTimedOutText =
    "Model discovery timed out. Check Connections and retry; desktop control has not started.";

// `routing_preview`: the array of at most 12 candidate objects, or a message ("A task is running",
// the time-out text, the refresh's or a reader's message). The traits are the request's `vision`
// (as the image need) and `project` flags. `refresh_limit` is shortened by tests.
Result<Json> routing_preview(TaskGate& task_gate, const RouterContext& context, std::string_view text,
                             RequestTraits traits, std::chrono::milliseconds refresh_limit = kPreviewRefreshLimit);

}  // namespace dorv
