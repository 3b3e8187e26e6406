#pragma once
// A step the model proposed and that waits for the user's approval: a website project's files or
// one desktop action, kept with the task and the generation it was made under.
#include <cstdint>
#include <string>

#include "agent/action.h"

namespace dorv {

// A step that waits for the user's approval.
struct Proposal {
  std::string id;              // random UUID (version 4), sent back to approve
  std::string task_id;         // the taskId of the request that produced it
  std::uint64_t revision = 0;  // the task generation it was produced under
  std::string summary;         // for the approval card
  Action action;               // what runs on approval

  friend bool operator==(const Proposal&, const Proposal&) = default;
};

}  // namespace dorv
