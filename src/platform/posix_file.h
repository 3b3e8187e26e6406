#pragma once
// Small pieces of POSIX file work that the writers of user files share: a descriptor that closes
// itself, and whole writes and reads that retry short transfers and interruptions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

// A descriptor closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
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

// Replaces the file at `path` with `bytes` so that it holds the old content or the new one, never
// a part of either, whatever stops the write midway (a crash, a full disk): the bytes go to a new
// file beside it (".NAME.XXXXXX", mode 0600), are flushed to the disk, and that file is renamed
// over `path`; the folder is flushed so that the rename lasts. On failure the new file is removed
// and `path` is left as it was.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dorv
