#pragma once
// How the process's allocator treats freed memory.
namespace dorv {

// Keeps freed memory (up to 16 MiB at the top of the heap) for the next request instead of handing
// it back to the system at every free, and serves buffers up to 4 MiB from the heap. The router
// builds and drops lists of thousands of candidates on every attempt; returning those pages and
// faulting them in again costs more than the ranking itself. Call once, first thing in main().
void tune_allocator();

}  // namespace dorv
