#include "e2e/real_program.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/folder_watch.h"
#include "support/process_exit.h"
#include "support/session.h"

// Xlib's macros last (the display helper undoes them).
#include "support/x11_test_display.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

// Bounds no loaded machine reaches, for waits that end on their event: a start of the program under
// the driver, and a window the window manager takes in or lets go.
constexpr auto kStartBound = 120s;
constexpr auto kWindowBound = 60s;

// The build's own launcher, or another build of it named in the environment (a bench comparing two
// builds in one session).
std::filesystem::path launcher_path() {
  const char* chosen = std::getenv("DORV_TEST_LAUNCHER");
  return std::filesystem::canonical(chosen != nullptr && *chosen != '\0' ? chosen : DORV_TEST_LAUNCHER);
}

// One certificate for the hosts of every fake the program talks to: the launcher trusts a single
// CA file.
std::vector<std::string> fake_tls_names() {
  std::vector<std::string> names = FakeProviders::tls_names();
  for (const std::string& name : FakeBotApi::tls_names()) {
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
  }
  names.emplace_back(FakeAccountService::kHost);
  return names;
}

bool runs(pid_t pid, const std::filesystem::path& program) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe == program;
}

}  // namespace

std::filesystem::path output_folder(std::filesystem::path suite_default) {
  const char* chosen = std::getenv("DORV_E2E_OUTPUT_DIR");
  return chosen && *chosen ? std::filesystem::path(chosen) : std::move(suite_default);
}

RealProgram::RealProgram(std::filesystem::path output)
    : output_(output_folder(std::move(output))),
      tls_(fake_tls_names()),
      fakes_(tls_),
      bots_(tls_),
      account_(tls_),
      data_("dorv-e2e") {
  std::filesystem::create_directories(output_);
  display_ = XOpenDisplay(nullptr);
}

RealProgram::~RealProgram() {
  (void)stop();
  server_.reset();
  if (display_) XCloseDisplay(display_);
}

Status RealProgram::start() {
  if (!display_) return failure("no X display");
  if (!server_) {
    auto server = WebDriverServer::start(output_ / "webdriver.log");
    if (!server) return failure(server.error());
    server_ = std::move(*server);
  }
  // Numbered across every program of this run, so that a later suite's start never writes over the log
  // of an earlier one that failed.
  static int starts = 0;
  log_ = output_ / ("launcher-" + std::to_string(++starts) + ".log");
  std::filesystem::remove(log_);
  std::vector<std::string> args{"--data-dir", (data_.path() / "app").string(), "--log", log_.string()};
  HttpClientOptions http = fakes_.client_options();
  for (const std::string& mapping : bots_.client_options().connect_to) http.connect_to.push_back(mapping);
  for (const std::string& mapping : account_.client_options().connect_to) http.connect_to.push_back(mapping);
  for (const std::string& mapping : http.connect_to) {
    args.push_back("--connect-to");
    args.push_back(mapping);
  }
  if (http.ca_file) {
    args.push_back("--cacert");
    args.push_back(*http.ca_file);
  }
  if (address_) {
    args.push_back("--page");
    args.push_back(*address_);
  }
  // The log is written to as the program goes: each write is a moment to read it again.
  FolderWatch written(log_.parent_path(), IN_MODIFY);
  auto session = WebDriverSession::open(*server_, launcher_path(), args);
  if (!session) return failure(session.error() + "\n" + log());
  session_ = std::move(*session);
  const auto until = std::chrono::steady_clock::now() + kStartBound;
  const std::string name = log_.filename().string();
  while (log().find("Dorv: page ready") == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure("the page did not say it was ready:\n" + log());
    (void)written.wait_for(
        IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE, [&](std::string_view file) { return file == name; }, left);
  }
  return {};
}

Status RealProgram::stop() {
  if (!session_) return {};
  Status closed = session_->close();
  session_.reset();
  // The program writes the page's storage out as it closes: wait until it is gone.
  const auto program = launcher_path();
  const bool gone = wait_for_desktop(
      display_, [&] { return !client_window_of(display_, [&](pid_t pid) { return runs(pid, program); }); },
      kWindowBound);
  if (gone) return closed;
  return closed ? failure("the program's window stayed after the session ended") : closed;
}

Status RealProgram::kill(int signal) {
  const auto shown = window();
  if (!shown || shown->pid <= 0) return failure("the program has no window to tell its process");
  ::kill(shown->pid, signal);
  if (!wait_for_exit(shown->pid, kWindowBound)) return failure("the killed program stayed");
  // The driver goes before the session, so that the session's farewell finds no one to wait for.
  server_.reset();
  session_.reset();
  return {};
}

std::string RealProgram::log() const {
  std::ifstream file(log_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> RealProgram::console_problems(std::size_t offset) const {
  const std::string text = log();
  std::istringstream lines(offset < text.size() ? text.substr(offset) : std::string());
  std::vector<std::string> problems;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("CONSOLE ")) continue;
    if (line.find(" ERROR ") != std::string::npos || line.find(" WARN") != std::string::npos) {
      problems.push_back(line);
    }
  }
  return problems;
}

std::optional<ClientWindow> RealProgram::window() const {
  const auto program = launcher_path();
  return client_window_of(display_, [&](pid_t pid) { return runs(pid, program); });
}

Result<std::pair<int, int>> RealProgram::settled_middle(const std::string& find, const std::string& block) {
  auto middle =
      page().wait_for("const e = (() => {" + find +
                      "})(); if (!e) return null;"
                      "e.scrollIntoView({block: " +
                      Json(block).dump() +
                      "});"
                      "const box = e.getBoundingClientRect();"
                      "const place = [box.x, box.y, box.width, box.height, innerWidth, innerHeight].join(' ');"
                      "window.__samePlace = window.__lastPlace === place ? (window.__samePlace || 0) + 1 : 0;"
                      "window.__lastPlace = place;"
                      "const middle = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];"
                      "return window.__samePlace >= 3 && e.contains(document.elementFromPoint(...middle)) && middle;");
  if (!middle) return failure(middle.error());
  auto shown = window();
  if (!shown) return failure("the program's window is not listed");
  return std::pair{shown->x + (*middle)[0].get<int>(), shown->y + (*middle)[1].get<int>()};
}

bool RealProgram::wait_for_window(const std::function<bool(const ClientWindow&)>& done,
                                  std::chrono::milliseconds limit) const {
  return wait_for_desktop(
      display_,
      [&] {
        const auto found = window();
        return found && done(*found);
      },
      limit);
}

Status RealProgram::save_screen(const std::filesystem::path& path) const {
  auto shown = window();
  if (!shown) return failure("the program has no window");
  std::filesystem::remove(path);
  // A window that is being resized or remapped at that moment refuses the grab; once the window
  // manager has done with it (the next change of the desktop, if one comes) it gives it.
  std::string said;
  // A loaded machine can take some seconds over a resize: up to half a minute of such waits.
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (attempt > 0) {
      int looks = 0;
      (void)wait_for_desktop(
          display_, [&] { return ++looks > 1; }, 1s);
    }
    said = run_shell("import -window " + std::to_string(shown->id) + " '" + path.string() + "' 2>&1");
    if (std::filesystem::exists(path)) return {};
  }
  return failure("no screenshot of the window: " + said);
}

Status RealProgram::hide_pets() {
  auto hidden = page().execute(
      "const style = document.createElement('style');"
      "style.textContent = '.dorv-canvas > * { visibility: hidden !important; }';"
      "document.head.append(style);"
      "return true;");
  if (!hidden) return failure("the pets could not be hidden: " + hidden.error());
  return {};
}

Status RealProgram::save_settled_screen(const std::filesystem::path& path, std::chrono::milliseconds limit) const {
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Settled: two pictures in a row the same, each taken as the X server shows the window. WebKit
  // repaints regions of a still page as it likes (the server reports drawing that changes no
  // pixel), so what counts is what a person would see; the screenshot tool's own time keeps the
  // two pictures apart.
  // The same format as `path` (the screenshot tool goes by the name's ending).
  std::filesystem::path earlier = path;
  earlier.replace_filename("earlier-" + path.filename().string());
  TRY(save_screen(earlier));
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    TRY(save_screen(path));
    if (read(path) == read(earlier)) {
      std::filesystem::remove(earlier);
      return {};
    }
    std::filesystem::rename(path, earlier);
  }
  std::filesystem::remove(earlier);
  return failure("the window kept changing for " + std::to_string(limit.count()) + " ms");
}

}  // namespace dorv::test
