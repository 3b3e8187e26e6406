#pragma once
// Carrying out an approved project proposal: the one pending approval, taken back by id, task
// generation and age, checked once more and written into the projects folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ask/turn_result.h"
#include "common/clock.h"
#include "common/guarded.h"
#include "common/result.h"
#include "common/task_control.h"

namespace dorv {

inline constexpr std::uint64_t kProposalMaxAgeMs = 600'000;

struct ApprovalRuntime {
  TaskGate& task_gate;
  const std::atomic<std::uint64_t>& task_generation;
  Guarded<std::shared_ptr<PendingAction>>& pending_action;
  Clock clock = {};
  // Documents/"Dorv Projects"; empty uses the user's Documents folder.
  std::function<std::optional<std::filesystem::path>()> projects_folder = {};
};

// `approve_action`: the text for the chat, or the first failure's message. The pending approval is
// consumed by every call that gets past the gate.
Result<std::string> approve_action(const ApprovalRuntime& runtime, std::string_view id);

}  // namespace dorv
