#pragma once
// The one way to find an outside program. The program never hands a bare name to a search of its
// own choosing and never starts a program named by the front-end or a model: each of six fixed tool
// names maps to the known install places of that tool and, for git, gh and cursor only, to the
// absolute folders of PATH. Nothing is cached, so a tool installed while the program runs is found
// at the next call.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/known_folders.h"

namespace dorv {

inline constexpr std::string_view kUnsupportedExecutable = "Unsupported executable";

// What a search reads: the environment variables (HOME, PATH) and the folder the fixed install
// places are taken under. The real one is the process environment and "/"; tests give their own.
struct ToolSearchPlaces {
  std::filesystem::path root = "/";
  EnvironmentReader variable;
};

ToolSearchPlaces system_tool_search_places();

// The full path of the tool's executable for one of "powershell", "git", "gh", "cursor", "edge",
// "chrome" (compared byte for byte), found as their Linux forms pwsh, git, gh, cursor,
// microsoft-edge and google-chrome (or Chromium). Otherwise "Unsupported executable", or the name
// followed by " is not installed in a supported location. Install it or use desktop mode.".
// Safe from any thread.
Result<std::filesystem::path> resolve_tool_path(std::string_view tool_name);
Result<std::filesystem::path> resolve_tool_path(std::string_view tool_name, const ToolSearchPlaces& places);

}  // namespace dorv
