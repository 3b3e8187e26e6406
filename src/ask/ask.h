#pragma once
// The `ask` command: one typed request in, one structured result out. The request is checked, turned
// into one prompt with the memory, the recent turns and an attached file, routed to a model under a
// time limit, and the model's structured answer becomes an answer, an answer that waits for the
// user, or a website project proposal kept for the user's approval.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ask/turn_result.h"
#include "common/guarded.h"
#include "common/result.h"
#include "common/task_control.h"
#include "conversation/attachment.h"
#include "conversation/history.h"
#include "routing/router_context.h"
#include "vault/database.h"

namespace dorv {

struct PausedDesktopTask;

inline constexpr std::chrono::milliseconds kAnswerTimeLimit{120'000};
inline constexpr std::size_t kMaxRequestBytes = 24'000;
inline constexpr std::size_t kProposalSummaryCharacters = 300;

// What the ask uses of the runtime; everything is borrowed for the call.
struct AskRuntime {
  // The router's view: HTTP client, key database, credential store, stop signal, clock, events.
  // Its `abandoned` is set by the ask itself.
  RouterContext router;
  std::atomic<std::uint64_t>& task_generation;
  TaskGate& task_gate;
  Guarded<std::shared_ptr<PendingAction>>& pending_action;
  Guarded<std::shared_ptr<PausedDesktopTask>>& paused_desktop;
  const std::atomic<bool>& desktop_enabled;
  Guarded<Database>& memory_db;
  // The saved social accounts as one compact JSON array ("[]" when there are none), taken when the
  // prompt is made, just before the first model call (after the router has read the key).
  std::function<std::string()> saved_social_connections = {};
  // The limit of the routed call; shortened by tests.
  std::chrono::milliseconds answer_limit = kAnswerTimeLimit;
  // The clock the limit is read against; tests move one of their own.
  std::chrono::steady_clock::time_point (*steady_now)() = &std::chrono::steady_clock::now;
};

struct AskRequest {
  std::string task_id;
  std::string text;
  std::string connection_id;
  std::string model;
  bool screen = false;
  std::optional<Attachment> attachment;
  std::vector<Turn> history;
  bool project = false;
  bool auto_route = false;
  bool diagnostic = false;
};

// "/" together with "..", or "?", or "#": a model identifier that could change the address it is
// sent to.
bool is_refused_model_identifier(std::string_view model);

Result<TurnResult> ask(const AskRuntime& runtime, AskRequest request);

}  // namespace dorv
