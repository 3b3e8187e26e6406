#pragma once
// While it lives, the kernel refuses to grow any file of this process past `bytes`: a write stops
// part way, with EFBIG, as on a full disk, after what fits is in the file. For the tests of what a
// failed write leaves behind; everything else the process writes meanwhile is held to it too.
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace dorv::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    // The signal would end the process; the failing write's EFBIG is what is tested.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool in_force() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

}  // namespace dorv::test
