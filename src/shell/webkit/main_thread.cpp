/*
 * Keeps the adopted thread's id in atomics and compares each caller with it, so the check can run
 * on any thread. A mismatch goes to standard error with a backtrace, and under Stop then aborts.
 */
#include "shell/webkit/main_thread.h"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace dorv::shell {
namespace {

std::atomic<bool> adopted{false};
std::atomic<pthread_t> main_thread{};
std::atomic<ThreadCheck> reaction{ThreadCheck::Report};

// Places already reported, so that a call made in a loop fills no log.
bool first_report_of(const std::source_location& where) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, unsigned>> reported;
  std::lock_guard lock(mutex);
  return reported.emplace(where.file_name(), where.line()).second;
}

}  // namespace

void adopt_main_thread() {
  main_thread.store(pthread_self());
  // Set after the id, so a thread that sees the flag also sees the id.
  adopted.store(true);
}

bool on_main_thread() { return adopted.load() && pthread_equal(main_thread.load(), pthread_self()) != 0; }

void set_thread_check(ThreadCheck check) { reaction.store(check); }

void require_main_thread(std::source_location where) {
  if (on_main_thread()) return;
  const bool stop = reaction.load() == ThreadCheck::Stop;
  // Stop bypasses the list of reported places; under Report a second call from the same file and
  // line ends here.
  if (!stop && !first_report_of(where)) return;
  std::fprintf(stderr, "Dorv: %s (%s:%u) was called off the main thread\n", where.function_name(), where.file_name(),
               static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  void* frames[48];
  const int count = backtrace(frames, 48);
  // Writes straight to the descriptor, past stdio; the flush above keeps the message ahead of the
  // trace.
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  if (stop) std::abort();
}

}  // namespace dorv::shell
