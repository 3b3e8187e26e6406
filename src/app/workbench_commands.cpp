/*
 * Answers the workbench commands by handing them to the workbench functions, with the runtime's
 * gate and task generation for a tool run. The other commands ignore their call and take no gate
 * here.
 */
#include "app/workbench_commands.h"

#include "app/runtime.h"
#include "workbench/browser_launch.h"
#include "workbench/browser_profiles.h"
#include "workbench/tool_paths.h"
#include "workbench/workbench_command.h"

namespace dorv {
namespace {

// Passed as the lookup to both availability commands, so tools and browser engines are resolved by
// the same rule.
Result<std::filesystem::path> resolve_tool(std::string_view tool) { return resolve_tool_path(tool); }

}  // namespace

Result<Json> run_workbench_command(CommandCall& call) {
  // A request that cannot be decoded ends here, before the runtime is touched.
  auto request = TRY(decode_tool_request(call.record("request")));
  Runtime& runtime = call.state();
  const WorkbenchServices services{
      .chrome_profile_ids = []() -> Result<std::vector<std::string>> {
        // The profiles are listed when the service is called, and a failed listing is returned as
        // its error.
        auto profiles = TRY(list_chrome_profiles());
        std::vector<std::string> ids;
        for (const ProfileEntry& profile : profiles) ids.push_back(profile.id);
        return ids;
      },
  };
  return run_workbench(request, runtime.task_gate, *runtime.task_generation, services);
}

Result<Json> tool_availability_command(CommandCall&) { return tool_availability(resolve_tool); }

Result<Json> browser_engines_command(CommandCall&) { return browser_engines_answer(resolve_tool); }

Result<Json> browser_profiles_command(CommandCall&) { return browser_profiles_answer(); }

Result<Json> chrome_profiles_command(CommandCall&) { return chrome_profiles_answer(); }

}  // namespace dorv
