#include "workbench/tool_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <span>
#include <vector>

#include <fmt/core.h>

namespace dorv {
namespace {

namespace fs = std::filesystem;

// Where a fixed candidate starts: a folder under the search root, or the user's home folder.
enum class Base { Root, Home };

struct Candidate {
  Base base;
  std::string_view relative_path;
};

enum class PathSearch { No, Yes };

struct ToolEntry {
  std::string_view name;
  std::span<const Candidate> candidates;
  PathSearch path_search;
  std::string_view file_name;  // the name looked for in the PATH folders
};

// The packaged installs first (Microsoft's, the distribution's, a local build), in the order a
// packaged copy is most likely the one the user keeps up to date.
constexpr Candidate kPowerShell[] = {
    {Base::Root, "opt/microsoft/powershell/7/pwsh"},
    {Base::Root, "usr/bin/pwsh"},
    {Base::Root, "usr/local/bin/pwsh"},
    {Base::Root, "snap/bin/pwsh"},
};
constexpr Candidate kGit[] = {
    {Base::Root, "usr/bin/git"},
    {Base::Root, "usr/local/bin/git"},
};
constexpr Candidate kGitHubCli[] = {
    {Base::Root, "usr/bin/gh"},
    {Base::Root, "usr/local/bin/gh"},
    {Base::Home, ".local/bin/gh"},
};
constexpr Candidate kCursor[] = {
    {Base::Root, "usr/bin/cursor"},
    {Base::Root, "usr/share/cursor/bin/cursor"},
    {Base::Home, ".local/bin/cursor"},
};
constexpr Candidate kEdge[] = {
    {Base::Root, "usr/bin/microsoft-edge"},
    {Base::Root, "usr/bin/microsoft-edge-stable"},
    {Base::Root, "opt/microsoft/msedge/msedge"},
};
// Google Chrome first; Chromium is Chrome's open form and stands in for it where Chrome is absent.
constexpr Candidate kChrome[] = {
    {Base::Root, "usr/bin/google-chrome"},    {Base::Root, "usr/bin/google-chrome-stable"},
    {Base::Root, "opt/google/chrome/chrome"}, {Base::Root, "usr/bin/chromium"},
    {Base::Root, "usr/bin/chromium-browser"},
};

constexpr std::array<ToolEntry, 6> kTools = {{
    {"powershell", kPowerShell, PathSearch::No, "pwsh"},
    {"git", kGit, PathSearch::Yes, "git"},
    {"gh", kGitHubCli, PathSearch::Yes, "gh"},
    {"cursor", kCursor, PathSearch::Yes, "cursor"},
    {"edge", kEdge, PathSearch::No, "microsoft-edge"},
    {"chrome", kChrome, PathSearch::No, "google-chrome"},
}};

const ToolEntry* find_tool(std::string_view name) {
  for (const ToolEntry& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// An existing regular file (links followed) that may be run. A folder of that name, or a file
// without execute permission, is no candidate: starting it could only fail.
bool is_executable_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The absolute folders of PATH, in order. Empty and relative entries (which would mean the
// program's current folder) are skipped.
std::vector<fs::path> absolute_path_folders(std::string_view path) {
  std::vector<fs::path> folders;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view entry = path.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return folders;
}

std::vector<fs::path> candidate_paths(const ToolEntry& tool, const ToolSearchPlaces& places) {
  std::vector<fs::path> paths;
  const auto read = [&](const char* name) -> std::optional<std::string> {
    if (!places.variable) return std::nullopt;
    return places.variable(name);
  };
  const std::optional<fs::path> home = home_folder(places.variable);
  for (const Candidate& candidate : tool.candidates) {
    if (candidate.base == Base::Root) {
      paths.push_back(places.root / candidate.relative_path);
    } else if (home) {
      paths.push_back(*home / candidate.relative_path);
    }
  }
  if (tool.path_search == PathSearch::Yes) {
    if (const std::optional<std::string> path = read("PATH")) {
      for (const fs::path& folder : absolute_path_folders(*path)) paths.push_back(folder / tool.file_name);
    }
  }
  return paths;
}

}  // namespace

ToolSearchPlaces system_tool_search_places() {
  return ToolSearchPlaces{.root = "/", .variable = process_environment()};
}

Result<fs::path> resolve_tool_path(std::string_view tool_name) {
  return resolve_tool_path(tool_name, system_tool_search_places());
}

Result<fs::path> resolve_tool_path(std::string_view tool_name, const ToolSearchPlaces& places) {
  const ToolEntry* tool = find_tool(tool_name);
  if (!tool) return failure(kUnsupportedExecutable);
  for (const fs::path& candidate : candidate_paths(*tool, places)) {
    if (is_executable_file(candidate)) return candidate;
  }
  return failure(
      fmt::format("{} is not installed in a supported location. Install it or use desktop mode.", tool_name));
}

}  // namespace dorv
