#include "app/core_commands.h"

#include <chrono>
#include <future>
#include <memory>

#include "app/runtime.h"
#include "shell/backend.h"

namespace dorv {

Result<Json> stop_all_command(CommandCall& call) {
  stop_running_tasks(call.state());
  return Json(nullptr);
}

Result<Json> exit_app_command(CommandCall& call) {
  quit_app(call.app());
  return Json(nullptr);
}

Result<Json> forget_page_storage_command(CommandCall& call) {
  auto cleared = std::make_shared<std::promise<Status>>();
  std::future<Status> answer = cleared->get_future();
  shell::App& app = call.app();
  app.post_to_main([&app, cleared] {
    app.backend().forget_page_storage([cleared](Status done) { cleared->set_value(std::move(done)); });
  });
  // The engine answers within moments; a loop that has stopped (the program is quitting) never runs
  // the clearing, and the call is refused rather than held for ever.
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    return failure("The page's storage could not be cleared");
  }
  TRY(answer.get());
  return Json(nullptr);
}

void quit_app(shell::App& app) {
  if (auto runtime = app.try_state<Runtime>()) stop_running_tasks(*runtime);
  app.exit(0);
}

Result<Json> stop_shortcut_available_command(CommandCall& call) {
  return Json(call.state().stop_shortcut_registered.load());
}

void on_stop_shortcut(shell::App& app, const shell::Shortcut&, shell::ShortcutState state) {
  if (state == shell::ShortcutState::Released) return;
  auto runtime = app.try_state<Runtime>();
  if (!runtime) return;
  stop_running_tasks(*runtime);
  (void)app.emit(kStoppedEvent, nullptr);  // the stop has happened whether or not the page hears of it
}

}  // namespace dorv
