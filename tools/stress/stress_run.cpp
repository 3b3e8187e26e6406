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
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/conversation_steps.h"
#include "e2e/real_program.h"
#include "support/process_tree.h"
#include "support/x11_windows.h"

// After the program's own headers, whose names Xlib's macros would take.
#include <X11/Xlib.h>
#undef Status

extern char** environ;

namespace dorv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kModel = "gemini-2.0-flash";
constexpr const char* kKey = "AIzaSyStressRound0123456789abcdefghijk";
constexpr const char* kAnswer = "Here is a short answer.";
constexpr const char* kSwitch = "button[role='switch'][aria-label='Desktop control']";
constexpr std::string_view kReady = "Dorv: page ready";
constexpr std::string_view kPanic = "pas panic";
// The window manager drops an unmapped window from its list (the panel is hidden while the agent
// looks at the screen, for seconds under load), so the window counts as gone only once X no longer
// has it and the process shows no other, for this long.
constexpr auto kWindowGoneFor = 3s;
// How often the names of the program's threads are noted.
constexpr auto kThreadNamesEvery = 2s;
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
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error || exe != program) return false;
  const auto stat = process_stat(pid);
  return stat && stat->state != 'Z';
}

// A poll() timeout in milliseconds for the time left until `until` (0 once it has passed).
int millis_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// The end of one process as the kernel reports it: its pidfd turns readable once it has ended.
class ProcessEnd {
 public:
  // Through syscall(): the C library's own declaration of pidfd_open lacks C linkage here.
  explicit ProcessEnd(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~ProcessEnd() {
    if (fd_ >= 0) close(fd_);
  }
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;
  // To poll for POLLIN; -1 when the process was gone before it could be watched.
  int fd() const { return fd_; }
  bool ended() const {
    pollfd end{fd_, POLLIN, 0};
    return fd_ < 0 || poll(&end, 1, 0) > 0;
  }
  // Counts the process as ended: it is not the one meant.
  void lose() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The program's log as it grows, read as it is written: from the pipe the program writes into
// (copied on into the log file), or from a file another process writes, each time inotify says it
// was written to. Notes which of the marks it looks for have come.
class LogFollow {
 public:
  // `pipe`: the read end, which this then owns.
  static LogFollow from_pipe(int pipe, const std::filesystem::path& copy) {
    return LogFollow(pipe, open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), -1);
  }
  static LogFollow of_file(const std::filesystem::path& file) {
    const int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes >= 0) (void)inotify_add_watch(changes, file.c_str(), IN_MODIFY);
    LogFollow log(changes, -1, open(file.c_str(), O_RDONLY | O_CLOEXEC));
    log.read_on();
    return log;
  }
  LogFollow(LogFollow&& other) noexcept
      : source_(std::exchange(other.source_, -1)),
        copy_(std::exchange(other.copy_, -1)),
        file_(std::exchange(other.file_, -1)),
        tail_(std::move(other.tail_)),
        said_(std::move(other.said_)) {}
  LogFollow& operator=(LogFollow&&) = delete;
  ~LogFollow() {
    read_on();  // what a pipe still holds belongs in the copy
    for (const int fd : {source_, copy_, file_})
      if (fd >= 0) close(fd);
  }

  // To poll for POLLIN; -1 once the pipe's writers have all closed it.
  int fd() const { return source_; }
  bool said(std::string_view mark) const { return std::ranges::find(said_, mark) != said_.end(); }

  // Reads what has come since the last time, without waiting.
  void read_on() {
    char chunk[1 << 14];
    if (file_ >= 0) {
      // The file's events only wake the reader: what counts is what the file holds by now.
      while (source_ >= 0 && read(source_, chunk, sizeof chunk) > 0) {
      }
      for (ssize_t got = 0; (got = read(file_, chunk, sizeof chunk)) > 0;) {
        look_for_marks(std::string_view(chunk, static_cast<std::size_t>(got)));
      }
      return;
    }
    ssize_t got = -1;
    while (source_ >= 0 && (got = read(source_, chunk, sizeof chunk)) > 0) {
      look_for_marks(std::string_view(chunk, static_cast<std::size_t>(got)));
      if (copy_ >= 0 && write(copy_, chunk, static_cast<std::size_t>(got)) != got) {
        close(copy_);
        copy_ = -1;
      }
    }
    if (got == 0) {  // every writer has closed it
      close(source_);
      source_ = -1;
    }
  }

 private:
  LogFollow(int source, int copy, int file) : source_(source), copy_(copy), file_(file) {
    if (source_ >= 0 && file_ < 0) (void)fcntl(source_, F_SETFL, fcntl(source_, F_GETFL) | O_NONBLOCK);
  }

  // A mark may straddle two reads: the end of the last one is kept to look in with the next.
  void look_for_marks(std::string_view chunk) {
    tail_.append(chunk);
    for (const std::string_view mark : {kReady, kPanic}) {
      if (!said(mark) && tail_.find(mark) != std::string::npos) said_.emplace_back(mark);
    }
    constexpr std::size_t kKept = 64;
    if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
  }

  int source_;
  int copy_;
  int file_;
  std::string tail_;
  std::vector<std::string> said_;
};

// Waits until the process has ended or `done` holds (asked again whenever the log grew), for at
// most `limit`, reading the log on meanwhile so that its writer never waits for the reader.
void wait_on(
    const ProcessEnd& process, LogFollow* log, Clock::duration limit,
    const std::function<bool()>& done = [] { return false; }) {
  for (const auto until = Clock::now() + limit; !process.ended() && !done() && Clock::now() < until;) {
    pollfd watched[2] = {{process.fd(), POLLIN, 0}, {log ? log->fd() : -1, POLLIN, 0}};
    (void)poll(watched, 2, millis_until(until));
    if (log) log->read_on();
  }
}

// Watches one process from its own thread and X connection: the first sign of its death, with the
// step the round was at and the time since the ready line. It wakes on what it watches: the log
// growing, the process's end, X destroying the window or listing windows anew.
class DeathWatch {
 public:
  // `ended` tells how the process ended, once it has.
  DeathWatch(pid_t pid, const ProcessEnd& process, LogFollow& log, std::filesystem::path out,
             std::function<std::string()> ended)
      : pid_(pid), process_(process), log_(log), out_(std::move(out)), ended_(std::move(ended)) {
    thread_ = std::thread([this] { watch(); });
  }
  ~DeathWatch() { stop(); }
  DeathWatch(const DeathWatch&) = delete;
  DeathWatch& operator=(const DeathWatch&) = delete;

  void stop() {
    if (!thread_.joinable()) return;
    (void)eventfd_write(wake_, 1);
    thread_.join();
    close(wake_);
  }
  void at(std::string step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
  }
  std::optional<std::string> death() const {
    std::lock_guard lock(mutex_);
    return death_;
  }
  // The death, should it come within `limit` (a step failed: its failure is the death's when the
  // program dies within a moment; an idle wait ends early at a death).
  std::optional<std::string> death_within(Clock::duration limit) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return death_.has_value() || ended_watching_; });
    return death_;
  }

 private:
  void watch() {
    Display* display = XOpenDisplay(nullptr);
    const Atom client_list = display ? XInternAtom(display, "_NET_CLIENT_LIST", False) : 0;
    if (display) XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    // The window being followed (0: none), and since when there has been none (the watch's start
    // counts as a sighting).
    unsigned long window = 0;
    auto gone_since = Clock::now();
    const auto find_window = [&] {
      const auto listed = client_window_of(display, [&](pid_t owner) { return owner == pid_; });
      window = listed ? listed->id : 0;
      if (window == 0) return;
      XSelectInput(display, window, StructureNotifyMask);
      // It may have been destroyed between the listing and the selection.
      if (!client_window(display, window)) window = 0;
    };
    if (display) find_window();
    note_thread_names();
    auto next_names = Clock::now() + kThreadNamesEvery;
    while (true) {
      while (display && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        const bool destroyed = event.type == DestroyNotify && window != 0 && event.xdestroywindow.window == window;
        const bool relisted = event.type == PropertyNotify && event.xproperty.atom == client_list;
        if (destroyed || (relisted && window == 0)) {
          const bool had = window != 0;
          find_window();
          if (had && window == 0) gone_since = Clock::now();
        }
      }
      std::optional<std::string> how;
      if (log_.said(kPanic)) how = "the log says pas panic";
      if (!how && process_.ended()) how = ended_();
      if (!how && display && window == 0 && Clock::now() - gone_since > kWindowGoneFor) how = "its window is gone";
      if (how) {
        std::lock_guard lock(mutex_);
        death_ = *how + ", " + seconds_since(ready_) + " after the ready line, during " + step_;
        break;
      }
      if (Clock::now() >= next_names) {
        note_thread_names();
        next_names = Clock::now() + kThreadNamesEvery;
      }
      auto until = next_names;
      if (display && window == 0) until = std::min(until, gone_since + kWindowGoneFor + 1ms);
      pollfd watched[4] = {{wake_, POLLIN, 0},
                           {process_.fd(), POLLIN, 0},
                           {log_.fd(), POLLIN, 0},
                           {display ? ConnectionNumber(display) : -1, POLLIN, 0}};
      (void)poll(watched, 4, millis_until(until));
      if (watched[0].revents != 0) break;
      log_.read_on();
    }
    if (display) XCloseDisplay(display);
    std::lock_guard lock(mutex_);
    ended_watching_ = true;
    changed_.notify_all();
  }

  // The names of the process's threads, by thread id, every 2 s: a core has no names, and these
  // tell what each of its threads (by LWP) was for.
  void note_thread_names() {
    std::error_code error;
    std::ostringstream names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::string name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names << task.path().filename().string() << " " << name << "\n";
    }
    const std::string text = names.str();
    if (error || text.empty()) return;
    std::ofstream(out_ / "threads.txt") << text;
    // And when their number changes, a line in threads-log.txt: when threads come and go.
    const auto count = std::count(text.begin(), text.end(), '\n');
    if (count != last_count_) {
      std::ofstream(out_ / "threads-log.txt", std::ios::app)
          << seconds_since(ready_) << " after the ready line: " << count << " threads\n";
      last_count_ = count;
    }
  }

  pid_t pid_;
  const ProcessEnd& process_;
  LogFollow& log_;
  std::filesystem::path out_;
  std::function<std::string()> ended_;
  std::ptrdiff_t last_count_ = 0;
  Clock::time_point ready_ = Clock::now();
  int wake_ = eventfd(0, EFD_CLOEXEC);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string step_ = "the idle wait";
  std::optional<std::string> death_;
  bool ended_watching_ = false;
  std::thread thread_;
};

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
  TRY(page.type(*field, std::string(kKey) + kEnterKey));
  // Connected, the page turns to the conversation.
  return wait(page,
              "return document.querySelector(\"nav button[aria-current='page']\")?.ariaLabel === 'Conversation';");
}

Status ask(WebDriverSession& page, const std::string& question, int answers_before) {
  TRY(type_request(page, question));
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
  TRY(press_button(page, "Save memory"));
  return wait(page, "return document.querySelector('.notice')?.textContent === 'Memory saved on this device.';");
}

// The desktop way the model offers, one step the agent takes and the model's word that it is done.
Status run_desktop_task(RealProgram& program) {
  WebDriverSession& page = program.page();
  const auto answer = [&](const Json& reply) {
    program.fakes().queue_answer(Provider::Gemini, FakeRoute::Call,
                                 FakeAnswer::json(200, fake_call_answer(Provider::Gemini, reply.dump())));
  };
  const Json choice = {{"tool", "desktop"},
                       {"title", "Do it on my screen"},
                       {"benefit", "Hands-free"},
                       {"tradeoff", "Uses the screen"},
                       {"prompt", "Wait a moment on my screen, then finish"}};
  answer({{"answer", "I can do that on your screen."}, {"choices", {choice}}});
  answer({{"status", "act"}, {"summary", "Wait a moment"}, {"action", {{"kind", "wait"}, {"milliseconds", 300}}}});
  answer({{"status", "done"}, {"summary", "Waited as asked"}, {"evidence", "The screen is as it was"}});

  TRY(open_conversation(page));
  TRY(wait(page,
           std::string("return document.querySelector(\"") + kSwitch + "\")?.textContent === 'Desktop control off';"));
  TRY(click_until_it_takes(page, kSwitch));
  TRY(wait(page, std::string("return document.querySelector(\"") + kSwitch +
                     "\")?.getAttribute('aria-checked') === 'true';"));
  TRY(type_request(page, "Wait a moment on my screen"));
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
      Provider::Gemini, FakeRoute::Models,
      FakeAnswer::json(
          200, {{"models",
                 {{{"name", std::string("models/") + kModel}, {"supportedGenerationMethods", {"generateContent"}}}}}}));
  program.fakes().set_answer(
      Provider::Gemini, FakeRoute::Call,
      FakeAnswer::json(200, fake_call_answer(Provider::Gemini, Json{{"answer", kAnswer}}.dump())));
  const std::filesystem::path log_file = out / "launcher-1.log";

  if (Status started = program.start(); !started) {
    const bool panicked = read_file(log_file).find(kPanic) != std::string::npos;
    write_result(out, panicked ? "died" : "incomplete", "the start: " + started.error().substr(0, 400));
    return 0;
  }
  std::optional<pid_t> pid;
  program.wait_for_window([&](const ClientWindow& window) {
    pid = window.pid;
    return true;
  });
  if (!pid) {
    write_result(out, "incomplete", "the ready line came but no window of the launcher was found");
    return 0;
  }
  std::ofstream(out / "pid") << *pid << "\n";
  ProcessEnd process(*pid);
  // Ended before it could be watched, or the number is another process's by now.
  if (!process_runs(*pid, launcher)) process.lose();
  LogFollow log = LogFollow::of_file(log_file);
  DeathWatch watch(*pid, process, log, out, [] { return std::string("the process ended"); });

  const auto ready = Clock::now();
  (void)watch.death_within(idle);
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
         (void)watch.death_within(5s);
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
    // A dying process writes its core before it is gone: ending it sooner would cut the core short.
    wait_on(process, nullptr, 180s);
    return 0;
  }
  if (Status stopped = program.stop(); !stopped) {
    write_result(out, "incomplete", "ending the session: " + stopped.error());
    return 0;
  }
  if (read_file(log_file).find(kPanic) != std::string::npos) {
    write_result(out, "died", "the log says pas panic, as the program closed");
    return 0;
  }
  write_result(out, "survived",
               "the walk after " + std::to_string(idle.count()) + " s idle (" +
                   std::to_string(program.fakes().requests(Provider::Gemini, FakeRoute::Call).size()) +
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
  // The program writes its output into a pipe, read as it comes and copied into the log file.
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "dorv-stress-run: no pipe for the program's output: %s\n", std::strerror(errno));
    return 2;
  }
  LogFollow log = LogFollow::from_pipe(output[0], out / "program.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "dorv-stress-run: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
    return 2;
  }
  std::ofstream(out / "pid") << pid << "\n";
  const ProcessEnd process(pid);

  std::mutex reaped_mutex;
  std::optional<int> reaped;
  const auto ended = [&]() -> std::optional<std::string> {
    std::lock_guard lock(reaped_mutex);
    int status = 0;
    if (!reaped && process.ended() && waitpid(pid, &status, 0) == pid) reaped = status;
    if (!reaped) return std::nullopt;
    return "the process " + how_it_ended(*reaped);
  };

  // The ready line, within a minute on a loaded machine; the program may die before it, too.
  wait_on(process, &log, 60s, [&] { return log.said(kReady) || log.said(kPanic); });
  const bool ready = log.said(kReady);
  std::optional<std::string> early;
  if (log.said(kPanic)) early = "the log says pas panic";
  if (!early) early = ended();
  const auto finish = [&](const std::string& verdict, const std::string& details) {
    write_result(out, verdict, details);
    // A dying process writes its core before it is gone: ending it sooner would cut the core short.
    if (verdict == "died") wait_on(process, &log, 180s);
    if (!ended()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return 0;
  };
  if (early) return finish("died", *early + ", before the ready line");
  if (!ready) return finish("incomplete", "no ready line within 60 s");

  DeathWatch watch(pid, process, log, out, [&] { return ended().value_or("the process ended"); });
  (void)watch.death_within(idle);
  watch.stop();
  if (auto death = watch.death()) return finish("died", *death);

  kill(pid, SIGTERM);
  wait_on(process, &log, 10s);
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

// The errors X reports to this tool are all about windows that went away between a look and the
// next request; they are passed over for the whole process, as threads setting a handler of their
// own for a moment could otherwise put back the default one, which ends the process, for another.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace
}  // namespace dorv::test

int main(int argc, char** argv) {
  namespace stress = dorv::test;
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
      return stress::usage();
    }
  }
  if (!out || i >= argc) return stress::usage();
  if (!std::getenv("DISPLAY")) {
    std::fputs("dorv-stress-run: needs an X display (tools/stress/stress.sh starts a session for each round)\n",
               stderr);
    return 2;
  }
  XInitThreads();
  XSetErrorHandler(&stress::ignore_x_errors);
  std::filesystem::create_directories(*out);
  const std::string mode = argv[i];
  if (mode == "walk" && i + 1 == argc) return stress::walk(*out, idle);
  if (mode == "idle" && i + 2 == argc) return stress::idle_only(*out, idle, std::filesystem::canonical(argv[i + 1]));
  return stress::usage();
}
