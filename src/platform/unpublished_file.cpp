#include "platform/unpublished_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "common/uuid.h"

namespace dorv {
namespace {

constexpr std::string_view kHiddenPrefix = ".dorv-new-";
constexpr std::size_t kUuidLength = 36;
// A fresh random name is taken when the first one was lost to a clean-up that ran just between
// its creation and its lock; more than a few such losses in a row mean something else is wrong.
constexpr int kCreationAttempts = 4;

// Gives the hidden file its final name without ever replacing a file of that name: a rename that
// refuses to replace, or where the file system has no such rename, a second link and the removal
// of the first.
PublishOutcome take_final_name(const std::filesystem::path& hidden, const std::filesystem::path& final_path) {
  if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    return PublishOutcome::Published;
  }
  if (errno == EEXIST) return PublishOutcome::NameTaken;
  if (errno != EINVAL && errno != ENOSYS) return PublishOutcome::Failed;
  if (::link(hidden.c_str(), final_path.c_str()) != 0) {
    return errno == EEXIST ? PublishOutcome::NameTaken : PublishOutcome::Failed;
  }
  // The file is whole under its final name now; a hidden name that stays is removed at the next start.
  (void)::unlink(hidden.c_str());
  return PublishOutcome::Published;
}

// Flushes the file open as `fd` and names it; after that the folder is flushed, so that the name
// lasts (a folder that cannot be flushed only risks losing the name on a power cut: the file is
// whole under whichever name it has).
PublishOutcome flush_and_name(int fd, const std::filesystem::path& from, const std::filesystem::path& final_path) {
  if (::fsync(fd) != 0) return PublishOutcome::Failed;
  const PublishOutcome outcome = take_final_name(from, final_path);
  if (outcome != PublishOutcome::Published) return outcome;
  const std::filesystem::path folder = final_path.parent_path().empty() ? "." : final_path.parent_path();
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) (void)::fsync(directory.get());
  return outcome;
}

// The hidden name a hidden file's companion belongs to; nothing for any other name.
std::optional<std::string_view> companion_owner(std::string_view name) {
  const std::size_t length = kHiddenPrefix.size() + kUuidLength;
  if (name.size() <= length + 1 || name[length] != '.') return std::nullopt;
  return name.substr(0, length);
}

bool is_hidden_name(std::string_view name) {
  return name.starts_with(kHiddenPrefix) && is_uuid_text(name.substr(kHiddenPrefix.size()));
}

}  // namespace

std::optional<UnpublishedFile> UnpublishedFile::create(const std::filesystem::path& folder, mode_t mode) {
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return std::nullopt;
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    const std::string name = std::string(kHiddenPrefix) + random_uuid_v4();
    FileDescriptor file(
        ::openat(directory.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // A clean-up that took the lock first is removing the file; it is left to that and a new name
    // is tried.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !still_named(directory.get(), name.c_str(), file.get())) {
      continue;
    }
    return UnpublishedFile(folder / name, std::move(file));
  }
  return std::nullopt;
}

UnpublishedFile::~UnpublishedFile() {
  // Removed while still locked, so that no clean-up sees it unlocked under its name first.
  if (!published_) (void)::unlink(path_.c_str());
}

std::filesystem::path UnpublishedFile::companion(std::string_view suffix) const {
  return path_.string() + std::string(suffix);
}

PublishOutcome UnpublishedFile::publish(const std::filesystem::path& final_path) {
  const PublishOutcome outcome = flush_and_name(file_.get(), path_, final_path);
  if (outcome == PublishOutcome::Published) published_ = true;
  return outcome;
}

PublishOutcome publish_file(const std::filesystem::path& from, const std::filesystem::path& final_path) {
  FileDescriptor file(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return PublishOutcome::Failed;
  return flush_and_name(file.get(), from, final_path);
}

bool is_unpublished_file_name(std::string_view name) {
  if (is_hidden_name(name)) return true;
  const auto owner = companion_owner(name);
  return owner && is_hidden_name(*owner);
}

std::size_t remove_unpublished_leftovers(const std::filesystem::path& folder) {
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return 0;
  std::vector<std::string> companions;
  std::set<std::string, std::less<>> in_use;
  std::size_t removed = 0;
  for (const std::string& name : names_in_folder(directory.get())) {
    if (!is_unpublished_file_name(name)) continue;
    if (!is_hidden_name(name)) {
      companions.push_back(name);
      continue;
    }
    FileDescriptor file(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      in_use.insert(name);  // its writer is alive
      continue;
    }
    if (still_named(directory.get(), name.c_str(), file.get()) && ::unlinkat(directory.get(), name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  for (const std::string& name : companions) {
    if (in_use.contains(*companion_owner(name))) continue;
    struct stat status {};
    if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      continue;
    if (::unlinkat(directory.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace dorv
