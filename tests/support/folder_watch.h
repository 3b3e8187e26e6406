#pragma once
// Watching one folder through inotify, for the tests that kill a writer the moment its file appears.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::test {

// Files created, closed after writing and moved away in one folder, as the kernel reports them the
// moment they happen: a kill can follow the creation of a file within microseconds.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0)
      (void)::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits for an event of `mask` on a name that `wanted` accepts; answers that name.
  std::optional<std::string> wait_for(std::uint32_t mask, const std::function<bool(std::string_view)>& wanted,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 5) <= 0) continue;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
        if ((event->mask & mask) != 0 && wanted(name)) return std::string(name);
      }
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

inline bool any_file(std::string_view) { return true; }

}  // namespace dorv::test
