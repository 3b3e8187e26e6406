#pragma once
// Small bits of POSIX file work that the writers of user files share: a descriptor that closes
// itself, whole writes and reads that retry short transfers and interruptions, and whole-file
// replacement.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorv {

// A descriptor closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; true when there was nothing to close or the close succeeded.
  bool close();

 private:
  int fd_;
};

// Writes all of `bytes`; false on the first failing write.
bool write_all(int fd, std::string_view bytes);

// The whole file at `path`, read through a descriptor of its own; nothing when it cannot be
// opened or read.
std::optional<std::string> read_whole_file(const char* path);

// Everything `fd` still holds, read until its end; nothing when a read fails or more than `limit`
// bytes come (so a too-long file is told apart from one of `limit` bytes without reading it all).
enum class ReadLimit { Within, Exceeded };
std::optional<std::pair<std::string, ReadLimit>> read_descriptor(int fd, std::size_t limit);

// Replaces the file at `path` with `bytes` so that it holds the old content or the new one, never
// a part of either, whatever stops the write midway (a crash, a full disk): the bytes go to a new
// file beside it (".NAME.XXXXXX", mode 0600), are flushed to the disk, and that file is renamed
// over `path`; the folder is flushed so that the rename lasts. On failure the new file is removed
// and `path` is left as it was.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is that of a new file replace_file_atomically makes beside the file `file_name`.
bool is_replacement_leftover(std::string_view name, std::string_view file_name);

// Whether `name` in the folder open as `folder` still leads to what is open as `fd` (not followed
// through a link): a clean-up that locks what it opened checks this after the lock, since the
// name may have gone to something else between the opening and the lock.
bool still_named(int folder, const char* name, int fd);

// The names in the folder open as `folder` ("." and ".." left out), read through a descriptor of
// their own so that `folder` stays usable; empty when the folder cannot be listed.
std::vector<std::string> names_in_folder(int folder);

// Deletes the new files that writes of `file_name` in `folder` left when the process was killed
// midway, and answers how many went. Regular files only: a link or a folder of such a name is not
// the writer's and stays. Call it only while nothing writes that file, since the new file of a write
// in progress looks the same.
std::size_t remove_replacement_leftovers(const std::filesystem::path& folder, std::string_view file_name);

// Makes `folder` (and any missing folder above it, with the usual modes) and keeps it and all that
// is in it to its owner: the folder 0700, and every folder and file in it without any right of the
// group or of others (nor set-user or set-group bits). Links are left as they are and not followed.
// False when the folder cannot be made or closed to others; an entry below it that cannot be
// changed is passed over.
bool keep_folder_private(const std::filesystem::path& folder);

}  // namespace dorv
