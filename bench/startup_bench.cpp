// Cold start of the real program to its page's ready signal, and the memory (PSS) of all its
// processes once it is up. Run on an X display: `dorv-startup-bench build/dorv [runs]`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The process and all its descendants, found through /proc.
std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      const pid_t pid = std::stoi(name);
      if (tree.contains(parent) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

long pss_kib(pid_t pid) {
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

struct Run {
  double ready_ms = 0;
  long pss_kib = 0;
  int processes = 0;
};

std::optional<Run> run_once(const char* program) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_fds[1]);
  if (spawned != 0) return std::nullopt;

  std::string output;
  std::optional<Run> run;
  const auto deadline = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    if (output.find("Dorv: page ready") != std::string::npos) {
      run = Run{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()};
      break;
    }
  }
  if (run) {
    // Let the page settle so the figure is the steady footprint after start, not a transient.
    sleep(2);
    for (pid_t member : process_tree(pid)) {
      run->pss_kib += pss_kib(member);
      ++run->processes;
    }
  } else {
    std::fprintf(stderr, "startup: no ready signal; the program said:\n%s\n", output.c_str());
  }
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kill(-pid, SIGKILL);
  close(pipe_fds[0]);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<double> ready;
  std::vector<long> pss;
  int processes = 0;
  run_once(argv[1]);  // warm the file cache so every measured run starts alike
  for (int i = 0; i < runs; ++i) {
    auto run = run_once(argv[1]);
    if (!run) return 1;
    ready.push_back(run->ready_ms);
    pss.push_back(run->pss_kib);
    processes = run->processes;
  }
  std::ranges::sort(ready);
  std::ranges::sort(pss);
  std::printf("startup: median %.0f ms from launch to the page's ready signal (%d runs; min %.0f, max %.0f; goal < 400 ms)\n",
              ready[ready.size() / 2], runs, ready.front(), ready.back());
  std::printf("memory: median %.1f MB PSS across %d processes after start\n",
              static_cast<double>(pss[pss.size() / 2]) / 1024.0, processes);
  return 0;
}
