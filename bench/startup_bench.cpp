// The start of the real program beside a bare WebKitGTK window that loads a one-line page, run in
// turns: the time from exec to the first content pixels on the X server (the window's area polled
// with XGetImage: the page's ready signal comes before its first frame reaches the screen), the
// time to the ready line, and the memory (PSS) of each process tree once it has settled. With a
// SHELL size, the program's whole first view is timed as well: the window at that size with content
// in each quarter of it (the program opens small and sizes itself once its page has rendered; the
// bare window's first content is its whole view). With LAUNCHER (the test launcher), the same
// figures are given a third time for the program with its page opened as "?pet=off", beside the
// full program's rows, so that what the pet costs at start shows: the launcher runs the program's
// window and back-end on the program's own data folder and only opens the page with that flag. With
// ENTRY_FOLDER (the front-end's build), the bare window also opens the program's own entry page from
// that folder at the SHELL size, and the program is given beside it: what the program adds to its
// page, first pixels and whole view alike, with the page's own stages (when the navigation started,
// the entry page arrived and was parsed, and the page first painted). Each further folder is a
// variant of that page (a copy of the build with one part taken out, say), run the same way in the
// same rounds and printed beside the one-line window and the entry page: what that part costs.
//   dorv-startup-bench PROGRAM BARE_WINDOW [RUNS [SHELL_WIDTHxSHELL_HEIGHT [LAUNCHER [ENTRY_FOLDER...]]]]
// Run on an X display with a window manager (scripts/bench.sh starts one).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "spread.h"
#include "support/process_tree.h"
#include "support/x11_windows.h"

extern char** environ;

namespace {

using dorv::test::process_tree;
using dorv::test::pss_kib;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// More colours than a window's plain background (or the root's pattern) has: text is on screen.
constexpr int kContentColours = 8;
constexpr auto kSettle = 2s;
constexpr auto kLimit = 30s;

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Size {
  int width = 0;
  int height = 0;
};

// Content in each quarter of the window, at the given size.
bool whole_view_shown(Display* display, const dorv::test::ClientWindow& window, Size size) {
  if (window.width != size.width || window.height != size.height) return false;
  const int half_width = window.width / 2;
  const int half_height = window.height / 2;
  for (const int dx : {0, half_width}) {
    for (const int dy : {0, half_height}) {
      if (dorv::test::distinct_colours(display, window.x + dx, window.y + dy, half_width, half_height,
                                       kContentColours) < kContentColours) {
        return false;
      }
    }
  }
  return true;
}

struct Run {
  double pixels_ms = 0;
  double whole_ms = 0;
  double ready_ms = 0;
  double pss_mb = 0;
  // The bare window's "bare: stages" line for a page from a folder: the navigation's start after the
  // window's own start, then the page's arrival, its parsing's end and its first paint after that.
  std::optional<std::array<double, 4>> stages;
};

std::optional<std::array<double, 4>> stages_in(const std::string& output) {
  const std::size_t at = output.find("bare: stages ");
  if (at == std::string::npos) return std::nullopt;
  std::array<double, 4> stages{};
  if (std::sscanf(output.c_str() + at, "bare: stages %lf %lf %lf %lf", &stages[0], &stages[1], &stages[2],
                  &stages[3]) != 4) {
    return std::nullopt;
  }
  return stages;
}

// What the process has written so far, waiting up to the timeout for more; false once it has closed
// its end.
bool read_available(int fd, std::string& output, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, timeout_ms) > 0) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<Run> run_once(Display* display, const std::vector<std::string>& command,
                            std::optional<Size> shell = std::nullopt) {
  const char* program = command.front().c_str();
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  std::string output;
  std::optional<double> ready;
  std::optional<double> pixels;
  std::optional<double> whole;
  std::optional<unsigned long> window;
  while ((!ready || !pixels || !whole) && Clock::now() - start < kLimit) {
    if (!ready) {
      read_available(pipe_fds[0], output, 0);
      if (output.find("page ready") != std::string::npos) ready = since_ms(start);
    }
    if (!pixels || !whole) {
      if (!window) {
        if (auto found = dorv::test::client_window_of(display, [pid](pid_t owner) { return owner == pid; })) {
          window = found->id;
        }
      }
      // The window may move or change size while it starts: read where it is each time.
      if (window) {
        auto now = dorv::test::client_window(display, *window);
        if (!pixels && now && now->mapped &&
            dorv::test::distinct_colours(display, now->x, now->y, now->width, now->height, kContentColours) >=
                kContentColours) {
          pixels = since_ms(start);
        }
        if (pixels && !whole && (!shell || (now && now->mapped && whole_view_shown(display, *now, *shell)))) {
          whole = since_ms(start);
        }
      }
    }
    std::this_thread::sleep_for(2ms);
  }

  std::optional<Run> run;
  if (ready && pixels && whole) {
    // The steady footprint after start, not a transient of it.
    // Waiting on the process's output: its stages come meanwhile.
    const auto settled = Clock::now() + kSettle;
    while (Clock::now() < settled) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now());
      if (!read_available(pipe_fds[0], output, static_cast<int>(std::max<long long>(1, left.count())))) break;
    }
    std::this_thread::sleep_until(settled);
    long pss = 0;
    for (pid_t member : process_tree(pid)) pss += pss_kib(member);
    run = Run{*pixels, *whole, *ready, static_cast<double>(pss) / 1024.0, stages_in(output)};
  } else {
    std::fprintf(stderr, "startup: %s showed %s, %s and %s within %lld s; it said:\n%s\n", program,
                 pixels ? "its pixels" : "no pixels", whole ? "its whole view" : "not its whole view",
                 ready ? "its ready line" : "no ready line", static_cast<long long>(kLimit.count()), output.c_str());
  }
  kill(-pid, SIGTERM);
  for (int i = 0; i < 250 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) std::this_thread::sleep_for(20ms);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
  close(pipe_fds[0]);
  return run;
}

using dorv::bench::Spread;
using dorv::bench::spread;

void print_row(const char* what, const char* unit, const std::vector<Run>& program, const std::vector<Run>& bare,
               double Run::*field, const char* goal) {
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> ratio;
  std::vector<double> difference;
  for (std::size_t i = 0; i < program.size(); ++i) {
    a.push_back(program[i].*field);
    b.push_back(bare[i].*field);
    ratio.push_back(program[i].*field / bare[i].*field);
    difference.push_back(program[i].*field - bare[i].*field);
  }
  const Spread sa = spread(a);
  const Spread sb = spread(b);
  const Spread sr = spread(ratio);
  const Spread sd = spread(difference);
  std::printf("%-13s %6.0f %6.0f %6.0f   %6.0f %6.0f %6.0f   %5.2fx %5.2fx %5.2fx   %+6.0f %+6.0f %+6.0f %s  %s\n",
              what, sa.min, sa.median, sa.max, sb.min, sb.median, sb.max, sr.min, sr.median, sr.max, sd.min, sd.median,
              sd.max, unit, goal);
}

// The page's stages in the bare window, min/median/max of each, when every run has them.
void print_stages(const std::vector<Run>& runs) {
  static constexpr const char* kStages[] = {"start to navigation", "to the page's arrival", "to its parsing's end",
                                            "to its first paint"};
  if (runs.empty() || !std::ranges::all_of(runs, [](const Run& run) { return run.stages.has_value(); })) return;
  for (std::size_t stage = 0; stage < std::size(kStages); ++stage) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back((*run.stages)[stage]);
    const Spread at = spread(values);
    std::printf("  stage %-22s %6.0f %6.0f %6.0f ms\n", kStages[stage], at.min, at.median, at.max);
  }
}

// The program's own data folder, as the shell resolves it, for the launcher to run on.
std::optional<std::string> program_data_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/app.dorv.companion";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/app.dorv.companion";
  return std::nullopt;
}

void print_rows(const std::vector<Run>& program, const std::vector<Run>& bare, bool whole_view) {
  // The goal is on the first pixels: the whole view also waits for the page to size the window, which
  // the bare window never does.
  print_row("first pixels", "ms", program, bare, &Run::pixels_ms, "(goal: ratio at most 1.1x)");
  if (whole_view) print_row("whole view", "ms", program, bare, &Run::whole_ms, "");
  print_row("ready line", "ms", program, bare, &Run::ready_ms, "");
  print_row("memory (PSS)", "MB", program, bare, &Run::pss_mb, "(goal: at most 40 MB above)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s PROGRAM BARE_WINDOW [RUNS [SHELL_WIDTHxSHELL_HEIGHT [LAUNCHER [ENTRY_FOLDER...]]]]\n",
                 argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  std::optional<Size> shell;
  if (argc > 4) {
    Size size;
    if (std::sscanf(argv[4], "%dx%d", &size.width, &size.height) != 2 || size.width <= 0 || size.height <= 0) {
      std::fprintf(stderr, "startup: the shell size is WIDTHxHEIGHT, not %s\n", argv[4]);
      return 2;
    }
    shell = size;
  }
  const std::vector<std::string> program_command{argv[1]};
  const std::vector<std::string> bare_command{argv[2]};
  std::optional<std::vector<std::string>> without_pet_command;
  if (argc > 5) {
    const std::optional<std::string> folder = program_data_folder();
    if (!folder) {
      std::fprintf(stderr, "startup: neither XDG_DATA_HOME nor HOME is set, so the program has no data folder\n");
      return 2;
    }
    without_pet_command = {argv[5], "--data-dir", *folder, "--page", "?pet=off"};
  }
  // The entry page in the bare window, then each variant of it.
  std::vector<std::vector<std::string>> bare_page_commands;
  for (int folder = 6; folder < argc && shell; ++folder) {
    bare_page_commands.push_back(
        {argv[2], argv[folder], std::to_string(shell->width) + "x" + std::to_string(shell->height)});
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup: no X display\n");
    return 2;
  }
  // Each kind of run with what it is measured against: the program, the bare window, and the program
  // without the pet when asked for. Every round runs each once, starting one further along each time,
  // so that none always follows the same one.
  struct Kind {
    const std::vector<std::string>& command;
    std::optional<Size> shell;
    std::vector<Run> runs;
  };
  std::vector<Kind> kinds{{program_command, shell, {}}, {bare_command, std::nullopt, {}}};
  if (without_pet_command) kinds.push_back({*without_pet_command, shell, {}});
  const std::size_t bare_page = kinds.size();
  for (const auto& command : bare_page_commands) kinds.push_back({command, shell, {}});
  // Warm the file cache so every measured run starts alike.
  for (Kind& kind : kinds) run_once(display, kind.command, kind.shell);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      Kind& kind = kinds[(k + static_cast<std::size_t>(i)) % kinds.size()];
      std::optional<Run> run = run_once(display, kind.command, kind.shell);
      if (!run) return 1;
      kind.runs.push_back(*run);
    }
  }
  XCloseDisplay(display);
  std::printf("start-up: %s beside %s, %d runs each in turns\n", argv[1], argv[2], runs);
  std::printf("%-13s %-22s   %-22s   %-23s   %s\n", "", "program min/median/max", "bare min/median/max",
              "ratio min/median/max", "difference min/median/max");
  print_rows(kinds[0].runs, kinds[1].runs, shell.has_value());
  if (without_pet_command) {
    std::printf("without the pet: %s with its page opened as ?pet=off, beside the same bare window\n", argv[5]);
    print_rows(kinds[2].runs, kinds[1].runs, shell.has_value());
    std::printf("what the pet adds at start: the program beside itself without the pet\n");
    std::printf("%-13s %-22s   %-22s   %-23s   %s\n", "", "program min/median/max", "without pet min/median/max",
                "ratio min/median/max", "difference min/median/max");
    print_row("first pixels", "ms", kinds[0].runs, kinds[2].runs, &Run::pixels_ms, "");
    print_row("memory (PSS)", "MB", kinds[0].runs, kinds[2].runs, &Run::pss_mb, "");
  }
  if (!bare_page_commands.empty()) {
    std::printf("the program beside its own entry page in a bare window at %dx%d (%s)\n", shell->width, shell->height,
                argv[6]);
    std::printf("%-13s %-22s   %-22s   %-23s   %s\n", "", "program min/median/max", "bare page min/median/max",
                "ratio min/median/max", "difference min/median/max");
    print_row("first pixels", "ms", kinds[0].runs, kinds[bare_page].runs, &Run::pixels_ms,
              "(goal: ratio at most 1.05x)");
    print_row("whole view", "ms", kinds[0].runs, kinds[bare_page].runs, &Run::whole_ms, "(goal: ratio at most 1.15x)");
    print_row("memory (PSS)", "MB", kinds[0].runs, kinds[bare_page].runs, &Run::pss_mb, "");
    print_stages(kinds[bare_page].runs);
  }
  for (std::size_t variant = bare_page + 1; variant < kinds.size(); ++variant) {
    const char* folder = argv[6 + (variant - bare_page)];
    std::printf("a variant of the entry page (%s) beside the one-line window\n", folder);
    print_row("first pixels", "ms", kinds[variant].runs, kinds[1].runs, &Run::pixels_ms, "");
    std::printf("the same beside the entry page in the bare window\n");
    print_row("first pixels", "ms", kinds[variant].runs, kinds[bare_page].runs, &Run::pixels_ms, "");
    print_row("whole view", "ms", kinds[variant].runs, kinds[bare_page].runs, &Run::whole_ms, "");
    print_stages(kinds[variant].runs);
  }
  return 0;
}
