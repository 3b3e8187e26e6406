#pragma once
// A program's whole process tree as /proc has it (WebKit's web and network processes are its
// children), and what that tree uses: its memory (PSS) and the processor time it has had. For the
// benchmarks and the stress tool.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace dorv::test {

// The fields of /proc/PID/stat that are read here.
struct ProcessStat {
  char state = '?';  // 'Z' for a zombie: ended, not yet reaped
  pid_t parent = 0;
  long user_ticks = 0;
  long system_ticks = 0;
};

// Nothing once the process is gone (and reaped).
inline std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name (field 2) is in parentheses and may hold any character, these too.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  ProcessStat fields;
  rest >> fields.state >> fields.parent;
  // Fields 5 to 13, then utime and stime (fields 14 and 15).
  std::string skipped;
  for (int index = 5; index < 14; ++index) rest >> skipped;
  rest >> fields.user_ticks >> fields.system_ticks;
  if (!rest) return std::nullopt;
  return fields;
}

// The process and all its descendants.
inline std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      const pid_t pid = std::stoi(name);
      const auto stat = process_stat(pid);
      if (stat && tree.contains(stat->parent) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

inline long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return 0;
}

// The user and system time one process has had, in seconds (0 once it is gone).
inline double cpu_seconds(pid_t pid) {
  const auto stat = process_stat(pid);
  if (!stat) return 0;
  return static_cast<double>(stat->user_ticks + stat->system_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace dorv::test
