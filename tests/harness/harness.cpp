/*
 * Assembles the application on a headless backend and lets a test drive it from the test's own
 * thread. The constructor only builds; start() has to come next, because it runs the set-up step
 * and then subscribes the page to the events that events() later reports. Commands enter through
 * call_async, and call adds the waiting by running the backend's loop until the answer's slot is
 * filled or the limit passes.
 */
#include "harness.h"

#include "app/dispatcher.h"
#include "app/runtime.h"
#include "config/app_context.h"
#include "embedded_assets.h"

namespace dorv::testing {

HarnessApp::HarnessApp(StartupOptions options, std::span<const CommandEntry> test_commands) : options_(options) {
  auto backend = std::make_unique<shell::HeadlessBackend>();
  // Taken before the backend is moved into build(), since the harness still has to drive it
  // afterwards.
  backend_ = backend.get();
  shell::Builder builder;
  configure_builder(builder, std::move(options));
  if (!test_commands.empty()) {
    // The lambda copies the span, not its entries, so the test's table must outlive the
    // application.
    builder.invoke_handler([test_commands](shell::App& app, shell::Invocation&& invocation) {
      return dispatch_from(test_commands, app, std::move(invocation)) || dispatch_command(app, std::move(invocation));
    });
  }
  auto context = config::generate_context(config::embedded_assets());
  if (!context) std::abort();
  auto built = builder.build(std::move(*context), std::move(backend));
  if (!built) std::abort();
  app_ = std::move(*built);
}

HarnessApp::~HarnessApp() = default;

Status HarnessApp::start() {
  // The set-up step is what the loop would run first; this thread plays the main thread.
  Status result = setup_app(*app_, options_);
  if (!result) return result;
  std::int64_t handler = 1;
  for (const char* event : kEvents) {
    auto answer = call("shell:event.listen", Json{{"event", event}, {"handler", handler++}});
    if (!answer.ok) return failure(answer.value.dump());
  }
  return {};
}

std::shared_ptr<Runtime> HarnessApp::runtime() { return app_->try_state<Runtime>(); }

std::shared_ptr<std::optional<HarnessAnswer>> HarnessApp::call_async(const std::string& command, Json args) {
  auto slot = std::make_shared<std::optional<HarnessAnswer>>();
  app_->invoke(shell::InvokeMessage{command, std::move(args), shell::WebviewRef{"main"}},
               [slot](bool ok, const Json& value) {
                 *slot = HarnessAnswer{ok, value};
               });
  return slot;
}

HarnessAnswer HarnessApp::call(const std::string& command, Json args, std::chrono::milliseconds limit) {
  auto slot = call_async(command, std::move(args));
  // On a timeout the callback still shares ownership of the slot, so a late answer has somewhere
  // valid to land.
  if (!backend_->run_until([&] { return slot->has_value(); }, limit)) {
    return HarnessAnswer{false, Json("the call was not answered in time")};
  }
  return **slot;
}

bool HarnessApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return backend_->run_until(done, limit);
}

std::vector<std::pair<std::string, Json>> HarnessApp::events() const {
  std::vector<std::pair<std::string, Json>> heard;
  for (const auto& delivered : backend_->delivered_events()) heard.emplace_back(delivered.event, delivered.payload);
  return heard;
}

}  // namespace dorv::testing
