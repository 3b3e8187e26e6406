#pragma once
// The two commands that begin and resume desktop work: `start_desktop` checks the switch, the
// permission, the request and the connection, takes the one-task gate, starts a new generation and
// settles the task's browser before the agent loop runs; `continue_desktop` performs the step the
// user approved and runs the loop again from where it paused.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "common/result.h"
#include "common/task_control.h"
#include "workbench/browser_launch.h"
#include "workbench/browser_profiles.h"

namespace dorv {

// How long a browser just started gets to open its window before the first look; a stop ends the
// wait at once.
inline constexpr std::chrono::milliseconds kBrowserStartPause{900};

inline constexpr const char* kDesktopControlOffMessage =
    "Turn on Desktop control below the chat to allow screen, mouse and keyboard access.";
inline constexpr const char* kDesktopPermissionMessage = "Desktop permission is required for this task.";
inline constexpr const char* kInvalidDesktopTaskMessage = "Invalid desktop task";
inline constexpr const char* kShortcutOccupiedMessage =
    "Ctrl+Alt+Q is occupied by another app. Close the conflicting shortcut app and restart Dorv before desktop "
    "control.";
inline constexpr const char* kTaskRunningMessage = "A task is already running";
inline constexpr const char* kUnknownConnectionMessage = "Unknown connection";
inline constexpr const char* kChooseVisionModelMessage =
    "Choose a vision model in the desktop permission card. No screenshot has been sent.";
inline constexpr const char* kApprovalExpiredMessage =
    "This approval expired or the task was stopped. Start a new task.";

// What the browser decision at a task's start reaches.
struct BrowserSettling {
  const BrowserLauncher& launcher;
  BrowserChoiceState& choice;
  // Made before the task's generation can be stopped: a stop ends the wait after a browser start.
  const StopSignal::Waiter& stop;
  std::function<std::optional<BrowserProfile>(std::string_view request)> find_profile = [](std::string_view request) {
    return find_profile_in_prompt(request);
  };
  // How long a started browser is given to open its window; only a stop ends it sooner.
  std::chrono::milliseconds start_pause = kBrowserStartPause;
};

// The browser a task's command asks for, read once from its "browser" and "profileId".
struct WantedBrowser {
  enum class Kind {
    Keep,         // no browser, or a browser without a profile: the earlier choice stays
    NamedInText,  // "browser": "mine": the user's profile the current request names
    Own,          // "profileId": "dorv": the program's own browser of that kind
    Profile,      // any other profile of that browser
  };
  Kind kind = Kind::Keep;
  std::string browser = {};  // for Own and Profile
  std::string profile = {};  // for Profile
};

WantedBrowser read_task_browser(const std::optional<std::string>& browser,
                                const std::optional<std::string>& profile_id);

// Records which browser the task uses and opens it on the request's first page: the user's profile
// named in the current request (none found clears the choice), the program's own browser (its
// failure is the answer) or another profile in its browser (its failure is ignored).
Status settle_task_browser(const BrowserSettling& settling, const WantedBrowser& wanted, std::string_view text);

// The part of the request after its last "Current request:" line (all of it without one).
std::string_view current_request(std::string_view text);

Result<Json> start_desktop_command(CommandCall& call);
Result<Json> continue_desktop_command(CommandCall& call);

}  // namespace dorv
