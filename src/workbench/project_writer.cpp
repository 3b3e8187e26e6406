#include "workbench/project_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/task_control.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "platform/known_folders.h"
#include "platform/posix_file.h"

namespace dorv {
namespace {

constexpr const char* kStopped = "Stopped.";
constexpr std::string_view kStagingPrefix = ".pending-";
// Deeper trees than a project can hold are left in place rather than walked without end.
constexpr int kMaxRemovalDepth = 64;

// Opens the folder `name` inside `parent` only if it is a folder itself, never through a link.
int open_folder_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Empties the folder: every entry is looked at without following links, folders are emptied
// through their own descriptors and links are removed as links.
bool remove_contents(int folder, int depth) {
  if (depth > kMaxRemovalDepth) return false;
  bool emptied = true;
  for (const std::string& name : names_in_folder(folder)) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = false;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      FileDescriptor inner(open_folder_at(folder, name.c_str()));
      if (!inner.valid() || !remove_contents(inner.get(), depth + 1) ||
          ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
        emptied = false;
      }
    } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
      emptied = false;
    }
  }
  return emptied;
}

// One file of the staged project, created new (never truncating or replacing anything, never
// following a link) and flushed to the disk before it counts as written.
Status write_new_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return failure("Cannot create project file");
  Status outcome;
  if (!write_all(fd, content)) {
    outcome = failure("Cannot write project file");
  } else if (::fsync(fd) != 0) {
    outcome = failure("Cannot save project file");
  }
  ::close(fd);
  return outcome;
}

Status write_staged(const std::filesystem::path& staging, std::span<const ProjectFile> files,
                    const std::atomic<std::uint64_t>& task_generation, std::uint64_t generation) {
  for (const ProjectFile& file : files) {
    if (stopped_since(task_generation, generation)) return failure(kStopped);
    const std::filesystem::path target = staging / std::filesystem::path(file.path);
    if (!target.has_parent_path()) return failure("Invalid path");
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return failure("Cannot create project subfolder");
    TRY(write_new_file(target, file.content));
  }
  if (stopped_since(task_generation, generation)) return failure(kStopped);
  return {};
}

}  // namespace

std::optional<std::filesystem::path> projects_folder() {
  auto documents = documents_folder();
  if (!documents) return std::nullopt;
  return *documents / kProjectsFolderName;
}

Result<std::string> write_project_files(const std::filesystem::path& projects_folder, std::string_view name,
                                        std::span<const ProjectFile> files,
                                        const std::atomic<std::uint64_t>& task_generation, std::uint64_t generation) {
  TRY(validate_project(name, files));
  if (stopped_since(task_generation, generation)) return failure(kStopped);

  std::error_code error;
  std::filesystem::create_directories(projects_folder, error);
  if (error) return failure("Cannot create Dorv Projects folder");

  const std::string uuid = random_uuid_v4();
  const std::filesystem::path staging = projects_folder / (std::string(kStagingPrefix) + uuid);
  const std::filesystem::path final_folder = projects_folder / (std::string(name) + "-" + uuid.substr(0, 8));
  if (!std::filesystem::create_directory(staging, error) || error) return failure("Cannot stage project");
  // Held until the staging folder is renamed or removed: the start-up clean-up of abandoned staging
  // folders (of another instance of the program) leaves a held one alone.
  FileDescriptor held(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
    std::filesystem::remove_all(staging, error);
    return failure("Cannot stage project");
  }

  Status written = write_staged(staging, files, task_generation, generation);
  // The final name must never replace a folder that exists, even an empty one: rename(2) would.
  if (written && ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_NOREPLACE) != 0) {
    written = failure("Cannot finalize project");
  }
  if (!written) {
    std::filesystem::remove_all(staging, error);  // nothing more can be done if this fails
    return failure(std::move(written.error()));
  }
  return utf8_replacing_invalid(final_folder.string());
}

bool is_staging_folder_name(std::string_view name) {
  return name.starts_with(kStagingPrefix) && is_uuid_text(name.substr(kStagingPrefix.size()));
}

std::size_t remove_abandoned_staging_folders(const std::filesystem::path& projects_folder) {
  FileDescriptor projects(::open(projects_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!projects.valid()) return 0;
  std::size_t removed = 0;
  for (const std::string& name : names_in_folder(projects.get())) {
    if (!is_staging_folder_name(name)) continue;
    // A link or a file of that name is not the writer's and stays.
    FileDescriptor staging(open_folder_at(projects.get(), name.c_str()));
    if (!staging.valid()) continue;
    if (::flock(staging.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write in progress
    if (remove_contents(staging.get(), 1) && ::unlinkat(projects.get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> resolve_project_folder(std::string_view requested) {
  std::filesystem::path folder;
  if (!trim_unicode(requested).empty()) {
    folder = std::filesystem::path(std::string(requested));
  } else {
    auto projects = projects_folder();
    if (!projects) return failure("Documents directory unavailable");
    std::error_code error;
    std::filesystem::create_directories(*projects, error);
    if (error) return failure("Cannot create project folder");
    folder = std::move(*projects);
  }
  std::error_code error;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) {
    return failure("Choose an existing absolute project folder path.");
  }
  auto canonical = std::filesystem::canonical(folder, error);
  if (error) return failure("Cannot resolve project folder");
  return canonical;
}

}  // namespace dorv
