/*
 * Reads, replaces and cleans up files through raw descriptors, with FileDescriptor closing those
 * opened here on every early return. A replacement writes to a temporary name beside the target,
 * and the leftover test recognises that name by the same suffix constant, so the two must change
 * together. The clean-up lists a folder, applies that test to each name and deletes what passes.
 */
#include "platform/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace dorv {

bool FileDescriptor::close() {
  // After the first call fd_ is -1, so a later close or the destructor does nothing and cannot hit
  // a number the system has since given to another file.
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  return ::close(std::exchange(fd_, -1)) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: of 10 bytes with 4 taken, the next round sends the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<std::string> read_whole_file(const char* path) {
  FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  auto read = read_descriptor(file.get(), std::string::npos - 1);
  if (!read) return std::nullopt;
  return std::move(read->first);
}

std::optional<std::pair<std::string, ReadLimit>> read_descriptor(int fd, std::size_t limit) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return std::pair{std::move(bytes), ReadLimit::Within};
    bytes.append(chunk, static_cast<std::size_t>(got));
    // The bound is tested after the append, so a source of exactly `limit` bytes stays Within, and
    // an Exceeded result may carry up to one chunk beyond it.
    if (bytes.size() > limit) return std::pair{std::move(bytes), ReadLimit::Exceeded};
  }
}

namespace {

// mkostemp puts six letters or digits where the template has "XXXXXX".
constexpr std::string_view kUniqueSuffix = ".XXXXXX";

bool is_unique_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  std::string temporary = (folder / ("." + path.filename().string() + std::string(kUniqueSuffix))).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) return false;
  // Flushed before the rename, or a power cut could leave the new name on a file whose data never
  // reached the disk.
  const bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
  // close() comes first so that it runs even after a failed write; rename is reached only when
  // both went well.
  if (!file.close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is in place now; a folder that cannot be flushed only risks losing it on a power
  // cut, and the file is whole either way.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) (void)::fsync(directory.get());
  return true;
}

bool is_replacement_leftover(std::string_view name, std::string_view file_name) {
  // For notes.json the length must be 1 + 10 + 7 = 18, as in .notes.json.a1B2c3; the check also
  // keeps the substr calls below in range.
  if (file_name.empty() || name.size() != 1 + file_name.size() + kUniqueSuffix.size()) return false;
  if (!name.starts_with('.') || name.substr(1, file_name.size()) != file_name) return false;
  const std::string_view suffix = name.substr(1 + file_name.size());
  return suffix.front() == '.' && std::all_of(suffix.begin() + 1, suffix.end(), is_unique_character);
}

bool still_named(int folder, const char* name, int fd) {
  struct stat named {
  }, open{};
  // Device and inode together identify a file; an inode number alone can repeat on another file
  // system.
  return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::vector<std::string> names_in_folder(int folder) {
  std::vector<std::string> names;
  FileDescriptor copy(::dup(folder));
  DIR* listing = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
  if (listing == nullptr) return names;
  (void)copy.release();  // the listing owns it now
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

std::size_t remove_replacement_leftovers(const std::filesystem::path& folder, std::string_view file_name) {
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return 0;
  std::size_t removed = 0;
  for (const std::string& name : names_in_folder(directory.get())) {
    if (!is_replacement_leftover(name, file_name)) continue;
    struct stat info {};
    if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(directory.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

bool keep_folder_private(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::chmod(folder.c_str(), 0700) != 0) return false;
  for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // chmod follows links, so a link must be skipped or its target outside the folder could
    // change. A file of 0644 becomes 0600, and a folder of 02755 becomes 0700.
    if (::lstat(entry->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    // The owner's own rights stay as they are (a folder the user made read-only stays so).
    if ((info.st_mode & 07077) != 0) (void)::chmod(entry->path().c_str(), info.st_mode & 0700);
  }
  return true;
}

}  // namespace dorv
