// dorv-stress-run: one round of the stress tool, inside a desktop session of its own (the script
// tools/stress/stress.sh starts each round in one). It watches the program for the whole round and
// writes what became of it to OUT/result.txt: "survived", "died" (the process ended on its own, its
// window stayed gone, or its log says `pas panic`) or "incomplete" (a step of the walk failed while
// the program lived on), and on the second line how and when.
//   dorv-stress-run --out DIR [--idle SECONDS] walk
//       the test launcher under WebKitWebDriver against the fake providers: ready line, idle, a key
//       pasted in the keys screen, three questions, a memory note saved, one desktop task
//   dorv-stress-run --out DIR [--idle SECONDS] idle PROGRAM
//       PROGRAM (the shipped build/dorv) started as a person starts it: ready line, idle, then ended
//       with SIGTERM
// The program's log is OUT/launcher-1.log (walk) or OUT/program.log (idle).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/conversation_steps.h"
#include "e2e/real_program.h"
#include "support/x11_windows.h"

// After the program's own headers, whose names Xlib's macros would take.
#include <X11/Xlib.h>
#undef Status

extern char** environ;

namespace {

using namespace std::chrono_literals;
using dorv::failure;
using dorv::Json;
using dorv::Result;
using dorv::Status;
using dorv::test::FakeAnswer;
using dorv::test::FakeRoute;
using dorv::test::RealProgram;
using dorv::test::WebDriverSession;
using Clock = std::chrono::steady_clock;

constexpr const char* kModel = "gemini-2.0-flash";
constexpr const char* kKey = "AIzaSyStressRound0123456789abcdefghijk";
constexpr const char* kAnswer = "Here is a short answer.";
constexpr const char* kSwitch = "button[role='switch'][aria-label='Desktop control']";
// The window manager drops an unmapped window from its list (the panel is hidden while the agent
// looks at the screen, for seconds under load), so the window counts as gone only once X no longer
// has it and the process shows no other, for this long.
constexpr auto kWindowGoneFor = 3s;
// How long the walk waits for what the page shows next: an answer through the fake provider can
// take tens of seconds with several rounds side by side on a loaded machine.
constexpr auto kPageLimit = 90s;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string seconds_since(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()) + " s";
}

// The process as /proc has it: running `program`, and not a zombie.
bool process_runs(pid_t pid, const std::filesystem::path& program) {
  std::error_code error;
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto exe = std::filesystem::read_symlink(proc + "/exe", error);
  if (error || exe != program) return false;
  const std::string stat = read_file(proc + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Watches one process from its own thread and X connection: the first sign of its
// death, with the step the round was at and the time since the ready line.
class DeathWatch {
 public:
  DeathWatch(pid_t pid, std::filesystem::path log, std::function<std::optional<std::string>()> ended)
      : pid_(pid), log_(std::move(log)), ended_(std::move(ended)) {
    thread_ = std::thread([this] { watch(); });
  }
  ~DeathWatch() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void at(std::string step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
  }
  std::optional<std::string> death() const {
    std::lock_guard lock(mutex_);
    return death_;
  }
  // A step failed: its failure is the death's when the program dies within a moment.
  std::optional<std::string> death_within(std::chrono::milliseconds limit) const {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      if (auto found = death()) return found;
    }
    return death();
  }

 private:
  void watch() {
    Display* display = XOpenDisplay(nullptr);
    // When the window was last seen (the watch's start counts as a sighting), and which it is.
    Clock::time_point window_seen = Clock::now();
    unsigned long window_id = 0;
    note_thread_names();
    for (unsigned looks = 0; !done_;) {
      std::optional<std::string> how;
      if (read_file(log_).find("pas panic") != std::string::npos) how = "the log says pas panic";
      if (!how) how = ended_();
      if (!how && display) {
        bool seen = window_id != 0 && dorv::test::client_window(display, window_id).has_value();
        if (!seen) {
          const auto listed = dorv::test::client_window_of(display, [&](pid_t owner) { return owner == pid_; });
          if (listed) window_id = listed->id;
          seen = listed.has_value();
        }
        if (seen) {
          window_seen = Clock::now();
        } else if (Clock::now() - window_seen > kWindowGoneFor) {
          how = "its window is gone";
        }
      }
      if (how) {
        std::lock_guard lock(mutex_);
        death_ = *how + ", " + seconds_since(ready_) + " after the ready line, during " + step_;
        break;
      }
      if (++looks % 8 == 0) note_thread_names();
      std::this_thread::sleep_for(250ms);
    }
    if (display) XCloseDisplay(display);
  }

  // The names of the process's threads, by thread id, every 2 s: a core has no names, and these
  // tell what each of its threads (by LWP) was for.
  void note_thread_names() const {
    std::error_code error;
    std::ostringstream names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::string name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names << task.path().filename().string() << " " << name << "\n";
    }
    const std::string text = names.str();
    if (error || text.empty()) return;
    std::ofstream(log_.parent_path() / "threads.txt") << text;
    // And when their number changes, a line in threads-log.txt: when threads come and go.
    const auto count = std::count(text.begin(), text.end(), '\n');
    if (count != last_count_) {
      std::ofstream(log_.parent_path() / "threads-log.txt", std::ios::app)
          << seconds_since(ready_) << " after the ready line: " << count << " threads\n";
      last_count_ = count;
    }
  }
  mutable std::ptrdiff_t last_count_ = 0;

  pid_t pid_;
  std::filesystem::path log_;
  std::function<std::optional<std::string>()> ended_;
  Clock::time_point ready_ = Clock::now();
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::string step_ = "the idle wait";
  std::optional<std::string> death_;
  std::thread thread_;
};

// A dying process writes its core before it is gone: ending it sooner would cut the core short.
void let_it_finish_dying(const std::function<bool()>& gone) {
  for (const auto until = Clock::now() + 180s; Clock::now() < until && !gone();) std::this_thread::sleep_for(250ms);
}

// The stacks of every thread of a program that stopped answering, and of its web processes, read
// with gdb while it still runs: where it hangs.
void save_stacks(pid_t pid, const std::filesystem::path& file) {
  const std::string command =
      "for p in " + std::to_string(pid) + " $(pgrep -P " + std::to_string(pid) +
      "); do echo \"== process $p: $(tr '\\0' ' ' < /proc/$p/cmdline | cut -c1-120)\"; "
      "timeout 120 gdb -batch -nx -p $p -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 | "
      "grep -v '^\\[New LWP\\|^warning: '; done > '" +
      file.string() + "' 2>&1";
  if (std::system(command.c_str()) == -1)
    std::fprintf(stderr, "dorv-stress-run: could not run gdb for %s\n", file.c_str());
}

void write_result(const std::filesystem::path& out, const std::string& verdict, const std::string& details) {
  std::ofstream(out / "result.txt") << verdict << "\n" << details << "\n";
  std::printf("%s: %s\n", verdict.c_str(), details.c_str());
}

// Idles for `idle`, ending early once the watch sees a death.
void idle_for(const DeathWatch& watch, std::chrono::seconds idle) {
  for (const auto until = Clock::now() + idle; Clock::now() < until && !watch.death();) {
    std::this_thread::sleep_for(250ms);
  }
}

// The person's steps in the real window ---------------------------------------------------------

Status click_until_it_takes(WebDriverSession& page, const std::string& css) {
  auto element = page.wait_for_element(css, kPageLimit);
  if (!element) return failure(css + ": " + element.error());
  // Right after a resize or a fold the window is still being placed, and a click can find nothing.
  Status clicked = page.click(*element);
  for (int tries = 0; !clicked && tries < 40; ++tries) {
    std::this_thread::sleep_for(250ms);
    clicked = page.click(*element);
  }
  return clicked ? Status{} : failure(css + ": " + clicked.error());
}

Status open_section(WebDriverSession& page, const std::string& title) {
  return click_until_it_takes(page, "nav[aria-label='Sections'] button[aria-label='" + title + "']");
}

Status wait(WebDriverSession& page, const std::string& condition) {
  auto done = page.wait_for(condition, kPageLimit);
  return done ? Status{} : failure(condition + ": " + done.error());
}

Status paste_key(WebDriverSession& page) {
  TRY(wait(page, "return innerWidth > 760 && innerHeight > 600;"));
  TRY(open_section(page, "Connections"));
  auto field = page.wait_for_element("#api-key", kPageLimit);
  if (!field) return failure(field.error());
  TRY(page.type(*field, std::string(kKey) + dorv::test::kEnterKey));
  // Connected, the page turns to the conversation.
  return wait(page,
              "return document.querySelector(\"nav button[aria-current='page']\")?.ariaLabel === 'Conversation';");
}

Status ask(WebDriverSession& page, const std::string& question, int answers_before) {
  TRY(dorv::test::type_request(page, question));
  return wait(page,
              "return [...document.querySelectorAll('.chat-log .message')].filter((m) => m.textContent.includes(" +
                  Json(kAnswer).dump() + ")).length > " + std::to_string(answers_before) + ";");
}

Status save_memory_note(WebDriverSession& page) {
  TRY(open_section(page, "Preferences"));
  TRY(wait(
      page,
      "const note = document.querySelector('textarea[aria-label=\"Dorv memory\"]'); return !!note && !note.disabled;"));
  auto field = page.find("textarea[aria-label='Dorv memory']");
  if (!field) return failure(field.error());
  TRY(page.type(*field, "Answer briefly, and in plain words."));
  TRY(dorv::test::press_button(page, "Save memory"));
  return wait(page, "return document.querySelector('.notice')?.textContent === 'Memory saved on this device.';");
}

// The desktop way the model offers, one step the agent takes and the model's word that it is done.
Status run_desktop_task(RealProgram& program) {
  WebDriverSession& page = program.page();
  const auto answer = [&](const Json& reply) {
    program.fakes().queue_answer(
        dorv::Provider::Gemini, FakeRoute::Call,
        FakeAnswer::json(200, dorv::test::fake_call_answer(dorv::Provider::Gemini, reply.dump())));
  };
  const Json choice = {{"tool", "desktop"},
                       {"title", "Do it on my screen"},
                       {"benefit", "Hands-free"},
                       {"tradeoff", "Uses the screen"},
                       {"prompt", "Wait a moment on my screen, then finish"}};
  answer({{"answer", "I can do that on your screen."}, {"choices", {choice}}});
  answer({{"status", "act"}, {"summary", "Wait a moment"}, {"action", {{"kind", "wait"}, {"milliseconds", 300}}}});
  answer({{"status", "done"}, {"summary", "Waited as asked"}, {"evidence", "The screen is as it was"}});

  TRY(dorv::test::open_conversation(page));
  TRY(wait(page,
           std::string("return document.querySelector(\"") + kSwitch + "\")?.textContent === 'Desktop control off';"));
  TRY(click_until_it_takes(page, kSwitch));
  TRY(wait(page, std::string("return document.querySelector(\"") + kSwitch +
                     "\")?.getAttribute('aria-checked') === 'true';"));
  TRY(dorv::test::type_request(page, "Wait a moment on my screen"));
  TRY(click_until_it_takes(page, "[aria-label='Ways to help'] button.secondary"));
  TRY(wait(page,
           "return document.querySelector('.top-dock .dock-answer')?.textContent.startsWith('Waited as asked');"));
  TRY(wait(page,
           std::string("return document.querySelector(\"") + kSwitch + "\")?.textContent === 'Desktop control on';"));
  TRY(click_until_it_takes(page, kSwitch));
  return wait(
      page, std::string("return document.querySelector(\"") + kSwitch + "\")?.textContent === 'Desktop control off';");
}

int walk(const std::filesystem::path& out, std::chrono::seconds idle) {
  const std::filesystem::path launcher = std::filesystem::canonical(DORV_TEST_LAUNCHER);
  RealProgram program(out);
  program.fakes().set_answer(
      dorv::Provider::Gemini, FakeRoute::Models,
      FakeAnswer::json(
          200, {{"models",
                 {{{"name", std::string("models/") + kModel}, {"supportedGenerationMethods", {"generateContent"}}}}}}));
  program.fakes().set_answer(
      dorv::Provider::Gemini, FakeRoute::Call,
      FakeAnswer::json(200, dorv::test::fake_call_answer(dorv::Provider::Gemini, Json{{"answer", kAnswer}}.dump())));
  const std::filesystem::path log = out / "launcher-1.log";

  if (Status started = program.start(); !started) {
    const bool panicked = read_file(log).find("pas panic") != std::string::npos;
    write_result(out, panicked ? "died" : "incomplete", "the start: " + started.error().substr(0, 400));
    return 0;
  }
  std::optional<pid_t> pid;
  program.wait_for_window([&](const dorv::test::ClientWindow& window) {
    pid = window.pid;
    return true;
  });
  if (!pid) {
    write_result(out, "incomplete", "the ready line came but no window of the launcher was found");
    return 0;
  }
  std::ofstream(out / "pid") << *pid << "\n";
  DeathWatch watch(*pid, log, [&]() -> std::optional<std::string> {
    if (process_runs(*pid, launcher)) return std::nullopt;
    return "the process ended";
  });

  const auto ready = Clock::now();
  idle_for(watch, idle);
  struct Step {
    std::string name;
    std::function<Status()> run;
  };
  const std::vector<Step> steps{
      {"pasting the key", [&] { return paste_key(program.page()); }},
      {"the first question", [&] { return ask(program.page(), "What is a good name for a cat?", 0); }},
      {"the second question", [&] { return ask(program.page(), "And one for a dog?", 1); }},
      {"the third question", [&] { return ask(program.page(), "Which of them is shorter?", 2); }},
      {"saving a memory note", [&] { return save_memory_note(program.page()); }},
      {"the desktop task", [&] { return run_desktop_task(program); }},
      // A few seconds at rest after the task: one death came as a task ended.
      {"the wait after the task",
       [&] {
         std::this_thread::sleep_for(5s);
         return Status{};
       }},
  };
  for (const Step& step : steps) {
    if (watch.death()) break;
    std::printf("%s after the ready line: %s\n", seconds_since(ready).c_str(), step.name.c_str());
    std::fflush(stdout);
    watch.at(step.name);
    if (Status done = step.run(); !done) {
      if (watch.death_within(3s)) break;
      watch.stop();
      std::string details = step.name + ": " + done.error().substr(0, 400);
      if (process_runs(*pid, launcher)) {
        save_stacks(*pid, out / "hang-backtrace.txt");
        details += " (the program still ran; its threads' stacks then are in hang-backtrace.txt)";
      }
      write_result(out, "incomplete", details);
      return 0;
    }
  }
  watch.stop();
  if (auto death = watch.death()) {
    write_result(out, "died", *death);
    let_it_finish_dying([&] { return !process_runs(*pid, launcher); });
    return 0;
  }
  if (Status stopped = program.stop(); !stopped) {
    write_result(out, "incomplete", "ending the session: " + stopped.error());
    return 0;
  }
  if (read_file(log).find("pas panic") != std::string::npos) {
    write_result(out, "died", "the log says pas panic, as the program closed");
    return 0;
  }
  write_result(out, "survived",
               "the walk after " + std::to_string(idle.count()) + " s idle (" +
                   std::to_string(program.fakes().requests(dorv::Provider::Gemini, FakeRoute::Call).size()) +
                   " model calls)");
  return 0;
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
           ")";
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

int idle_only(const std::filesystem::path& out, std::chrono::seconds idle, const std::filesystem::path& program) {
  const std::filesystem::path log = out / "program.log";
  const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) {
    std::fprintf(stderr, "dorv-stress-run: cannot write %s\n", log.c_str());
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output);
  if (spawned != 0) {
    std::fprintf(stderr, "dorv-stress-run: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
    return 2;
  }
  std::ofstream(out / "pid") << pid << "\n";

  std::mutex reaped_mutex;
  std::optional<int> reaped;
  const auto ended = [&]() -> std::optional<std::string> {
    std::lock_guard lock(reaped_mutex);
    int status = 0;
    if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = status;
    if (!reaped) return std::nullopt;
    return "the process " + how_it_ended(*reaped);
  };

  // The ready line, within a minute on a loaded machine; the program may die before it, too.
  bool ready = false;
  std::optional<std::string> early;
  for (const auto until = Clock::now() + 60s; Clock::now() < until && !ready && !early;) {
    std::this_thread::sleep_for(100ms);
    ready = read_file(log).find("Dorv: page ready") != std::string::npos;
    if (read_file(log).find("pas panic") != std::string::npos) early = "the log says pas panic";
    if (!early) early = ended();
  }
  const auto finish = [&](const std::string& verdict, const std::string& details) {
    write_result(out, verdict, details);
    if (verdict == "died") let_it_finish_dying([&] { return ended().has_value(); });
    if (!ended()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return 0;
  };
  if (early) return finish("died", *early + ", before the ready line");
  if (!ready) return finish("incomplete", "no ready line within 60 s");

  DeathWatch watch(pid, log, ended);
  idle_for(watch, idle);
  watch.stop();
  if (auto death = watch.death()) return finish("died", *death);

  kill(pid, SIGTERM);
  for (const auto until = Clock::now() + 10s; Clock::now() < until && !ended();) std::this_thread::sleep_for(100ms);
  const auto end = ended();
  if (!end) return finish("incomplete", "it did not end within 10 s of SIGTERM");
  int status = 0;
  {
    std::lock_guard lock(reaped_mutex);
    status = *reaped;
  }
  const bool clean =
      (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!clean) return finish("died", *end + ", as it was ended with SIGTERM");
  return finish("survived", std::to_string(idle.count()) + " s idle after the ready line");
}

int usage() {
  std::fputs(
      "usage: dorv-stress-run --out DIR [--idle SECONDS] walk\n"
      "       dorv-stress-run --out DIR [--idle SECONDS] idle PROGRAM\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> out;
  std::chrono::seconds idle{190};
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]).starts_with("--"); i += 2) {
    const std::string flag = argv[i];
    if (flag == "--out") {
      out = argv[i + 1];
    } else if (flag == "--idle") {
      idle = std::chrono::seconds(std::atoi(argv[i + 1]));
    } else {
      return usage();
    }
  }
  if (!out || i >= argc) return usage();
  if (!std::getenv("DISPLAY")) {
    std::fputs("dorv-stress-run: needs an X display (tools/stress/stress.sh starts a session for each round)\n",
               stderr);
    return 2;
  }
  XInitThreads();
  std::filesystem::create_directories(*out);
  const std::string mode = argv[i];
  if (mode == "walk" && i + 1 == argc) return walk(*out, idle);
  if (mode == "idle" && i + 2 == argc) return idle_only(*out, idle, std::filesystem::canonical(argv[i + 1]));
  return usage();
}
