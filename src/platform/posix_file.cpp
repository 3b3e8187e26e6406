#include "platform/posix_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dorv {

bool FileDescriptor::close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  return ::close(std::exchange(fd_, -1)) == 0;
}

NewFile::~NewFile() {
  file_.close();
  if (!kept_) ::unlink(path_.c_str());  // a deletion that fails leaves nothing more to do
}

bool NewFile::keep_and_close() {
  kept_ = true;
  return file_.close();
}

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
    if (bytes.size() > limit) return std::pair{std::move(bytes), ReadLimit::Exceeded};
  }
}

bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) return false;
  const bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0;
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

}  // namespace dorv
