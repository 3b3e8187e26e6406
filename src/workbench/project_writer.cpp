#include "workbench/project_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/unicode_text.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "platform/known_folders.h"

namespace dorv {
namespace {

constexpr const char* kStopped = "Stopped.";

bool stopped(const std::atomic<std::uint64_t>& task_generation, std::uint64_t generation) {
  return task_generation.load(std::memory_order_acquire) != generation;
}

// Writes all of `bytes`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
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
    if (stopped(task_generation, generation)) return failure(kStopped);
    const std::filesystem::path target = staging / std::filesystem::path(file.path);
    if (!target.has_parent_path()) return failure("Invalid path");
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return failure("Cannot create project subfolder");
    if (auto written = write_new_file(target, file.content); !written) return written;
  }
  if (stopped(task_generation, generation)) return failure(kStopped);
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
  if (auto valid = validate_project(name, files); !valid) return failure(std::move(valid.error()));
  if (stopped(task_generation, generation)) return failure(kStopped);

  std::error_code error;
  std::filesystem::create_directories(projects_folder, error);
  if (error) return failure("Cannot create Dorv Projects folder");

  const std::string uuid = random_uuid_v4();
  const std::filesystem::path staging = projects_folder / (".pending-" + uuid);
  const std::filesystem::path final_folder = projects_folder / (std::string(name) + "-" + uuid.substr(0, 8));
  if (!std::filesystem::create_directory(staging, error) || error) return failure("Cannot stage project");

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
