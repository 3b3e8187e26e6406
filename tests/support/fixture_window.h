#pragma once
// A real X client for the desktop tests (the dorv-fixture-window program): one window with a given
// title, class, colour and process id, whose received pointer and key events the test can read.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dorv::test {

struct FixtureWindowOptions {
  std::string title = "Fixture";
  std::string class_name = "DorvFixture";
  std::string colour = "ff0000";  // RRGGBB
  std::string split_colour;       // the right half in this colour, when set
  std::int64_t process_id = -1;   // the _NET_WM_PID it claims; -1: its own, 0: none
  std::string geometry = "640x480+100+100";
  bool iconic = false;
  bool override_redirect = false;  // placed exactly, no frame, not managed
  std::string type;                // "dock", "utility", ...
  bool xterm_cursor = false;
  std::string program;                      // another copy of the fixture program to run (a browser's name, say)
  std::vector<std::string> more_arguments;  // after the ones above (the entry fixture's --visible)
  bool accessible = false;                  // the program speaks on the accessibility bus
};

class FixtureWindow {
 public:
  // Nothing when the program could not start or its window did not come up.
  static std::unique_ptr<FixtureWindow> start(const FixtureWindowOptions& options);
  ~FixtureWindow();
  FixtureWindow(const FixtureWindow&) = delete;
  FixtureWindow& operator=(const FixtureWindow&) = delete;

  std::uint64_t id() const { return id_; }
  int process_id() const { return pid_; }
  // The event lines so far.
  std::vector<std::string> events() const;
  // The lines that came after the first line equal to `marker`, once it came; nothing when it did
  // not come within a generous bound.
  std::optional<std::vector<std::string>> events_after(const std::string& marker) const;
  // Whether a line starting with `prefix` came within `timeout`.
  bool wait_for_event(const std::string& prefix, std::chrono::milliseconds timeout) const;
  // Whether the lines so far came to satisfy `done` within `timeout`, looked at as each one comes.
  bool wait_for_lines(const std::function<bool(const std::vector<std::string>&)>& done,
                      std::chrono::milliseconds timeout) const;

  static std::string program_path();
  // dorv-fixture-entry: a GTK window with one entry (see hidden_entry_main.cpp).
  static std::string entry_program_path();

 private:
  FixtureWindow() = default;
  void read_lines();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::uint64_t id_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;  // a line came, or the output ended
  std::vector<std::string> lines_;
  std::string partial_;
  bool ended_ = false;
  std::jthread reader_;
};

}  // namespace dorv::test
