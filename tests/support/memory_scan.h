#pragma once
// Searching a process's writable memory for copies of secrets: the heap arenas of every thread
// (freed blocks included), the stacks and the libraries' own data, read back through
// /proc/PID/mem. A copy is any run of nine bytes of a secret; what is looked for is kept masked, so
// the searching process holds no plain copy of its own to find.
#include <sys/types.h>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::test {

class MaskedRuns {
 public:
  static constexpr std::size_t kRun = 9;
  static constexpr unsigned char kMask = 0xA5;

  // Every run of nine bytes of `secret`.
  void add(std::string_view secret);
  // The same for the secret as UTF-16 (little-endian), the form a script engine may keep text in.
  void add_utf16(std::string_view ascii_secret);

  // Offsets in `bytes` where a run starts (only runs that end inside `bytes`).
  std::vector<std::size_t> find_in(const unsigned char* bytes, std::size_t size) const;

 private:
  std::bitset<65536> leads_;
  std::vector<std::array<unsigned char, kRun>> runs_;
};

// Where a copy ends (the last run of it that was found) and the mapping it lies in, as
// /proc/PID/maps names it.
struct Finding {
  std::string mapping;
  std::uintptr_t address;
};

// Every copy in the writable mappings of process `pid` (which may be this one; the buffer the
// search reads into is left out). Reading another process needs the right to trace it. A mapping
// that cannot be read is reported as a finding at address 0 with the reason. Only pages the process
// has touched are read (a page never touched holds nothing).
std::vector<Finding> search_memory(pid_t pid, const MaskedRuns& runs);

// Whether a finding lies in memory of the C library's allocator (malloc, and so the program's own
// operator new): the main arena's heap, the heaps of the other arenas, or a block malloc mapped on
// its own. Everything else of a process is someone else's to manage: WebKit's own allocator,
// JavaScriptCore's heap, stacks, the libraries' data. Read from the process's memory as glibc lays
// its heaps out on 64-bit Linux.
bool in_malloc_memory(pid_t pid, const Finding& finding);

// The lines of a report: one per finding, with the mapping's name.
std::string describe(const std::vector<Finding>& findings);
// The same with what surrounds each copy in process `pid`, to tell whose buffer it is (a request's
// head, a message's text): the printable bytes as they are, any other as '.', and every byte of a
// run of the secret as '*', so the report shows none of it.
std::string describe(pid_t pid, const std::vector<Finding>& findings, const MaskedRuns& runs);

}  // namespace dorv::test
