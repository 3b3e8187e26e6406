#pragma once
// The whole program on the headless shell, for integration tests and the command harness: the real
// set-up step, command table and runtime state, a chosen application-data folder and HTTP settings.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/runtime.h"
#include "app/startup.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"

namespace dorv::testing {

struct HarnessAnswer {
  bool ok = false;
  Json value;
};

inline StartupOptions with_data_dir(std::filesystem::path folder) {
  StartupOptions options;
  options.app_data_dir = std::move(folder);
  return options;
}

class HarnessApp {
 public:
  // Builds the application; `setup_error` holds the set-up step's failure, if any, after start().
  // `test_commands` (sorted by name) are a test's own commands, routed by the same dispatcher
  // before the program's table is asked.
  explicit HarnessApp(StartupOptions options, std::span<const CommandEntry> test_commands = {});
  ~HarnessApp();

  // Runs the set-up step on this thread (this thread is the main thread from now on). Also
  // registers the page's listeners for the program's events, as the front-end does.
  Status start();

  shell::App& app() { return *app_; }
  shell::HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<Runtime> runtime();

  // Calls a command from the window "main" and runs the loop until it is answered.
  HarnessAnswer call(const std::string& command, Json args = Json::object(),
                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Starts a call without waiting; the answer lands in the returned slot once the loop runs.
  std::shared_ptr<std::optional<HarnessAnswer>> call_async(const std::string& command, Json args = Json::object());
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Events the page heard, in order: {event, payload}.
  std::vector<std::pair<std::string, Json>> events() const;

  static constexpr const char* kEvents[] = {"dorv-stopped", "dorv-progress", "dorv-route"};

 private:
  StartupOptions options_;
  shell::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

}  // namespace dorv::testing
