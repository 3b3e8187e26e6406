#pragma once
// Putting projects on disk: an approved project goes into a new folder under the projects folder
// through a staging folder, so a project folder is never seen half-written and nothing existing is
// ever overwritten; and the working folder of a workbench request is resolved.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "workbench/project_rules.h"

namespace dorv {

inline constexpr std::string_view kProjectsFolderName = "Dorv Projects";

// Documents/"Dorv Projects", or nothing when no Documents folder is known.
std::optional<std::filesystem::path> projects_folder();

// Writes the project into projects_folder/NAME-XXXXXXXX (the first 8 digits of a new UUID) and
// answers that folder's path. Between files the generation counter is compared with `generation`:
// a stop ends the write with "Stopped." and removes what was staged. Blocks: run it off the window's
// thread.
Result<std::string> write_project_files(const std::filesystem::path& projects_folder, std::string_view name,
                                        std::span<const ProjectFile> files,
                                        const std::atomic<std::uint64_t>& task_generation, std::uint64_t generation);

// Removes the staging folders that writes cut short by a crash or a kill left in `projects_folder`:
// only folders named exactly as the writer names them (".pending-" and a lower-case UUID), never
// through a link (a link of that name, and any link inside such a folder, is removed as a link and
// what it points to is left alone), and never one a running write still holds. Answers how many
// were removed. Blocks: run it off the window's thread.
std::size_t remove_abandoned_staging_folders(const std::filesystem::path& projects_folder);

// Whether `name` has the exact form of the writer's staging folders.
bool is_staging_folder_name(std::string_view name);

// The folder a workbench tool runs in: the requested absolute folder, or the projects folder
// (created when missing) when the request names none. Answers its canonical path.
Result<std::filesystem::path> resolve_project_folder(std::string_view requested);

}  // namespace dorv
