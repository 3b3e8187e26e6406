#include "support/memory_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace dorv::test {

void MaskedRuns::add(std::string_view secret) {
  for (std::size_t at = 0; at + kRun <= secret.size(); ++at) {
    std::array<unsigned char, kRun> run{};
    for (std::size_t i = 0; i < kRun; ++i) run[i] = static_cast<unsigned char>(secret[at + i]) ^ kMask;
    leads_.set(run[0] | (run[1] << 8));
    runs_.push_back(run);
  }
}

void MaskedRuns::add_utf16(std::string_view ascii_secret) {
  std::string wide;
  wide.reserve(ascii_secret.size() * 2);
  for (char c : ascii_secret) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  add(wide);
  // The plain text of the secret now stands in `wide`'s buffer, every other byte.
  std::fill(wide.begin(), wide.end(), '\0');
}

std::vector<std::size_t> MaskedRuns::find_in(const unsigned char* bytes, std::size_t size) const {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at + kRun <= size; ++at) {
    if (!leads_.test((bytes[at] ^ kMask) | ((bytes[at + 1] ^ kMask) << 8))) continue;
    for (const auto& run : runs_) {
      bool same = true;
      for (std::size_t i = 0; i < kRun && same; ++i) same = (bytes[at + i] ^ kMask) == run[i];
      if (same) {
        found.push_back(at);
        break;
      }
    }
  }
  return found;
}

namespace {

struct Range {
  std::uintptr_t start;
  std::uintptr_t end;
};

// The parts of [start, end) whose pages are in memory or swapped out, from /proc/PID/pagemap. A
// page never touched holds nothing, and reading it through /proc/PID/mem would give the process a
// real page for it: over the engine's reservations of many gigabytes that runs the machine out of
// memory.
std::vector<Range> touched_parts(int pagemap, std::uintptr_t start, std::uintptr_t end) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kBatch = 4096;
  std::vector<std::uint64_t> entries(kBatch);
  std::vector<Range> parts;
  for (std::uintptr_t at = start; at < end;) {
    const std::size_t pages = std::min<std::uintptr_t>(kBatch, (end - at) / page);
    const ssize_t got = ::pread(pagemap, entries.data(), pages * sizeof(std::uint64_t),
                                static_cast<off_t>(at / page * sizeof(std::uint64_t)));
    if (got <= 0) break;
    const std::size_t read = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < read; ++i) {
      constexpr std::uint64_t kPresent = 1ull << 63, kSwapped = 1ull << 62;
      if ((entries[i] & (kPresent | kSwapped)) == 0) continue;
      const std::uintptr_t page_start = at + i * page;
      if (!parts.empty() && parts.back().end == page_start) {
        parts.back().end += page;
      } else {
        parts.push_back({page_start, page_start + page});
      }
    }
    at += read * page;
  }
  return parts;
}

}  // namespace

std::vector<Finding> search_memory(pid_t pid, const MaskedRuns& runs) {
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kRun = MaskedRuns::kRun;
  // The reading buffer is a mapping of its own, left out of the search.
  auto* buffer =
      static_cast<unsigned char*>(mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (buffer == MAP_FAILED) return {{"<mmap failed>", 0}};
  const auto buffer_start = reinterpret_cast<std::uintptr_t>(buffer);
  const bool own = pid == getpid();
  const std::string proc = "/proc/" + std::to_string(pid);
  const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const int pagemap = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0 || pagemap < 0) {
    const std::string reason = std::strerror(errno);
    if (memory >= 0) ::close(memory);
    munmap(buffer, kChunk);
    return {{"<cannot read the memory of " + proc + ": " + reason + ">", 0}};
  }
  std::ifstream maps(proc + "/maps");
  std::vector<std::string> lines;
  for (std::string line; std::getline(maps, line);) lines.push_back(line);
  std::vector<Finding> findings;
  for (const std::string& entry : lines) {
    std::istringstream fields(entry);
    std::string range, permissions, offset, device, inode, name;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields, name);
    if (permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') continue;
    if (name.find("[vvar]") != std::string::npos || name.find("[vsyscall]") != std::string::npos) continue;
    const std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // The kernel merges neighbouring anonymous mappings, so the buffer's mapping may hold more
    // than the buffer: only the buffer is left out.
    std::vector<Range> parts;
    for (const Range& part : touched_parts(pagemap, start, end)) {
      const std::uintptr_t buffer_end = buffer_start + kChunk;
      if (!own || part.end <= buffer_start || buffer_end <= part.start) {
        parts.push_back(part);
        continue;
      }
      if (part.start < buffer_start) parts.push_back({part.start, buffer_start});
      if (buffer_end < part.end) parts.push_back({buffer_end, part.end});
    }
    for (const Range& part : parts) {
      // Chunks overlap by one run less a byte, so a run across a chunk border is seen once.
      for (std::uintptr_t at = part.start; at < part.end;) {
        const std::size_t wanted = std::min<std::uintptr_t>(kChunk, part.end - at);
        const ssize_t got = ::pread(memory, buffer, wanted, static_cast<off_t>(at));
        if (got <= 0) break;
        for (std::size_t offset_found : runs.find_in(buffer, static_cast<std::size_t>(got))) {
          // One finding per copy, not one per run of nine inside it.
          if (!findings.empty() && findings.back().address + 1 == at + offset_found) {
            findings.back().address = at + offset_found;
            continue;
          }
          findings.push_back({entry, at + offset_found});
        }
        if (static_cast<std::size_t>(got) < kRun || at + got >= part.end) break;
        at += static_cast<std::size_t>(got) - (kRun - 1);
      }
    }
  }
  ::close(pagemap);
  ::close(memory);
  munmap(buffer, kChunk);
  return findings;
}

namespace {

// glibc's arenas other than the main one grow in heaps of at most this size, each aligned to it,
// that begin with the heap's record: the arena it belongs to, the previous heap, its size.
constexpr std::uintptr_t kArenaHeapSize = 64u << 20;
// The arena's own record follows the first heap's record, which is padded to malloc's alignment.
constexpr std::uintptr_t kHeapRecordSize = 48;

bool read_words(int memory, std::uintptr_t at, std::uintptr_t* words, std::size_t count) {
  const std::size_t size = count * sizeof(std::uintptr_t);
  return ::pread(memory, words, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

// The mapping's bounds from its /proc/PID/maps line.
std::pair<std::uintptr_t, std::uintptr_t> bounds_of(const std::string& mapping) {
  const std::string range = mapping.substr(0, mapping.find(' '));
  return {std::stoull(range.substr(0, range.find('-')), nullptr, 16),
          std::stoull(range.substr(range.find('-') + 1), nullptr, 16)};
}

}  // namespace

bool in_malloc_memory(pid_t pid, const Finding& finding) {
  if (finding.address == 0) return false;
  if (finding.mapping.find("[heap]") != std::string::npos) return true;
  const bool anonymous =
      finding.mapping.find('/') == std::string::npos && finding.mapping.find('[') == std::string::npos;
  if (!anonymous) return false;
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return false;
  bool found = false;
  // A heap of an arena: its record names an arena that lies in the first heap of a chain of heaps.
  std::uintptr_t heap = finding.address & ~(kArenaHeapSize - 1);
  std::uintptr_t record[3] = {};
  for (int hops = 0; hops < 64 && read_words(memory, heap, record, 3); ++hops) {
    const std::uintptr_t arena = record[0];
    const std::uintptr_t previous = record[1];
    const std::uintptr_t size = record[2];
    if (size == 0 || size > kArenaHeapSize) break;
    if (previous == 0) {
      found = arena == heap + kHeapRecordSize;
      break;
    }
    if (previous % kArenaHeapSize != 0) break;
    heap = previous;
  }
  // A block malloc mapped on its own: a page that begins with the block's header, whose size is a
  // whole number of pages that reaches past the copy and carries the mapped bit (and no other).
  // The block need not begin its mapping: the kernel merges it with a neighbouring anonymous
  // mapping (another such block, another allocator's), so every page back to the mapping's start
  // is looked at.
  if (!found) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = bounds_of(finding.mapping).first;
    for (std::uintptr_t at = finding.address & ~(page - 1); at >= start && !found; at -= page) {
      std::uintptr_t header[2] = {};
      if (!read_words(memory, at, header, 2)) break;
      const std::uintptr_t size = header[1] & ~std::uintptr_t{7};
      found = header[0] == 0 && (header[1] & 7) == 2 && size % page == 0 && at + size > finding.address;
      if (at == start) break;
    }
  }
  ::close(memory);
  return found;
}

std::string describe(const std::vector<Finding>& findings) {
  std::ostringstream text;
  for (const Finding& finding : findings) {
    text << "  a copy ending near 0x" << std::hex << finding.address << std::dec << " in " << finding.mapping << "\n";
  }
  return text.str();
}

}  // namespace dorv::test

namespace dorv::test {

std::string describe(pid_t pid, const std::vector<Finding>& findings, const MaskedRuns& runs) {
  constexpr std::uintptr_t kBefore = 160;
  constexpr std::uintptr_t kAfter = 48;
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::ostringstream text;
  for (const Finding& finding : findings) {
    text << describe({finding});
    if (memory < 0 || finding.address < kBefore) continue;
    std::vector<unsigned char> bytes(kBefore + kAfter);
    const std::uintptr_t start = finding.address - kBefore;
    const ssize_t got = ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(start));
    if (got <= 0) continue;
    bytes.resize(static_cast<std::size_t>(got));
    std::string shown(bytes.size(), '.');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] >= 0x20 && bytes[i] < 0x7f) shown[i] = static_cast<char>(bytes[i]);
    }
    for (std::size_t at : runs.find_in(bytes.data(), bytes.size())) {
      std::fill_n(shown.begin() + static_cast<std::ptrdiff_t>(at), MaskedRuns::kRun, '*');
    }
    std::fill(bytes.begin(), bytes.end(), 0);
    text << "    [" << shown << "]\n";
  }
  if (memory >= 0) ::close(memory);
  return text.str();
}

}  // namespace dorv::test
