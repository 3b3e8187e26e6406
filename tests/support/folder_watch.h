#pragma once
// Watching one folder through inotify, for the tests that kill a writer the moment its file appears.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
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
  // `more` adds to the events watched (IN_MODIFY for a file that is written to as it goes, say).
  explicit FolderWatch(const std::filesystem::path& folder, std::uint32_t more = 0)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0)
      (void)::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | more);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits for an event of `mask` on a name that `wanted` accepts; answers that name. The events read
  // after it stay for the next wait.
  std::optional<std::string> wait_for(std::uint32_t mask, const std::function<bool(std::string_view)>& wanted,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      while (at_ < filled_) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer_ + at_);
        at_ += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
        if ((event->mask & mask) != 0 && wanted(name)) return std::string(name);
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX))) <= 0) continue;
      // The kernel hands out whole events only.
      at_ = 0;
      filled_ = std::max<ssize_t>(::read(fd_, buffer_, sizeof buffer_), 0);
    }
  }

 private:
  int fd_;
  alignas(inotify_event) char buffer_[4096];
  ssize_t filled_ = 0;
  ssize_t at_ = 0;
};

inline bool any_file(std::string_view) { return true; }

}  // namespace dorv::test
