#include "common/allocator.h"

#include <malloc.h>

namespace dorv {

void tune_allocator() {
  // Failures leave glibc's defaults, which are correct, only slower.
  (void)mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
  (void)mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

}  // namespace dorv
