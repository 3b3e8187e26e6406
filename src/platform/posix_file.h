#pragma once
// Small pieces of POSIX file work that the writers of user files share: a descriptor that closes
// itself, and whole writes and reads that retry short transfers and interruptions.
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

}  // namespace dorv
