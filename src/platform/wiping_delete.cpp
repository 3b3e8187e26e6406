// Linked into the program's executables only (an object library), so that it replaces the global
// operator delete there; tests that watch freed memory with an operator delete of their own keep
// theirs.
#include <cstddef>
#include <new>

#include "platform/wiping_allocators.h"

// The program's C++ memory is cleared as it is given back. A secret passes through buffers
// that no wiping type can reach: the JSON reader's token buffers as they grow (a command's text is
// read into them before anything knows which of its values is secret), a string's old buffer when
// it grows, the copies a library makes for itself. Clearing every block on its way back covers them
// all, at the cost of one pass over each freed block.
//
// The standard operator new of libstdc++ takes its blocks from malloc (the aligned ones from
// aligned_alloc), so each of them can be cleared whole and given back with free. AddressSanitizer
// brings operator new and delete of its own, which these would shadow: a sanitizer build keeps its.
#if !defined(__SANITIZE_ADDRESS__)
void operator delete(void* block) noexcept { dorv::clear_and_free(block); }
void operator delete[](void* block) noexcept { dorv::clear_and_free(block); }
void operator delete(void* block, std::size_t) noexcept { dorv::clear_and_free(block); }
void operator delete[](void* block, std::size_t) noexcept { dorv::clear_and_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { dorv::clear_and_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { dorv::clear_and_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { dorv::clear_and_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { dorv::clear_and_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { dorv::clear_and_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { dorv::clear_and_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { dorv::clear_and_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { dorv::clear_and_free(block); }
#endif
