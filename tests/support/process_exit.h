#pragma once
// Waiting for a process to end, told by the kernel through a descriptor of the process (pidfd)
// rather than found by looking again and again.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace dorv::test {

// Whether the process `pid` ended (an unreaped one counts: it runs no more) within `limit`. A
// process that is already gone has ended; one that cannot be watched is taken as still running.
inline bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return errno == ESRCH;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{process, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
    ended = ready > 0;
    if (ready < 0 && errno != EINTR) break;
  }
  ::close(process);
  return ended;
}

}  // namespace dorv::test
