/*
 * Turns the one waiting proposal into files on disk. The proposal is taken out of its slot first
 * and judged afterwards, then the folder is found and the writer is called. The task generation is
 * compared before and after the folder lookup and handed to the writer.
 */
#include "ask/approval.h"

#include <exception>
#include <utility>
#include <variant>

#include "agent/allow_list.h"
#include "workbench/project_writer.h"

namespace dorv {

Result<std::string> approve_action(const ApprovalRuntime& runtime, std::string_view id) {
  // The permit lives until the function returns, so the gate stays held during the write as well.
  auto permit = runtime.task_gate.try_acquire();
  if (!permit) return failure("Another operation is running");

  std::shared_ptr<PendingAction> pending;
  {
    auto slot = TRY(runtime.pending_action.lock_or(kStateUnavailable));
    // Swapping in null under the lock means two calls can't both get the same proposal; the lock
    // is released before the slow work.
    pending = std::exchange(*slot, nullptr);
  }
  if (!pending) return failure("No pending action");

  const std::uint64_t now = read_clock(runtime.clock);
  // A clock that went backwards gives age 0 instead of wrapping to a huge unsigned number. Created
  // at 1,000,000, a proposal still passes at 1,600,000 and is too old at 1,600,001.
  const std::uint64_t age = now > pending->created_at ? now - pending->created_at : 0;
  if (pending->proposal.id != id || pending->generation != runtime.task_generation.load(std::memory_order_acquire) ||
      age > kProposalMaxAgeMs) {
    return failure("Approval expired or changed. Capture the screen again.");
  }
  const Action& action = pending->proposal.action;
  const auto* project = std::get_if<actions::Project>(&action);
  if (!project || !is_action_allowed(action, 0, 0)) return failure("Invalid action");

  auto folder = runtime.projects_folder ? runtime.projects_folder() : projects_folder();
  if (!folder) return failure("Cannot locate Documents");
  // The folder lookup can take time, so a stop that came meanwhile is caught before anything is
  // written.
  if (runtime.task_generation.load(std::memory_order_acquire) != pending->generation) return failure("Stopped.");

  // This command already runs on a worker of its own, so the write runs here; a writer that throws
  // is the job that did not complete.
  Result<std::string> written = failure("Project worker failed");
  try {
    written = write_project_files(*folder, project->name, project->files, runtime.task_generation, pending->generation);
  } catch (const std::exception&) {
    return failure("Project worker failed");
  }
  const std::string saved_folder = TRY(std::move(written));
  return "Project files saved to:\n" + saved_folder +
         "\n\nOpen index.html in your browser. Files were written, but the generated website has not been "
         "automatically executed or tested. No existing project was overwritten.";
}

}  // namespace dorv
