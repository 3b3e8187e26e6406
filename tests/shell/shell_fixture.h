#pragma once
// A headless application with one window "main" and the capability the panel gets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"

namespace dorv::shell::testing {

inline SecurityConfig panel_security() {
  return SecurityConfig{"default-src 'self'",
                        {Capability{"main-capability",
                                    {"main"},
                                    true,
                                    {"paths:default", "event:default", "window:default", "webview:default",
                                     "app:default", "image:default", "resources:default", "menu:default",
                                     "tray:default", "window:allow-start-dragging"}}}};
}

inline AppContext panel_context() {
  AppContext context;
  context.package.product_name = "Dorv";
  context.package.version_text = "0.10.19";
  context.package.identifier = "app.dorv.companion";
  WindowConfig main;
  main.label = "main";
  main.title = "Dorv";
  main.width = 520;
  main.height = 120;
  main.decorations = false;
  context.windows.push_back(main);
  context.security = panel_security();
  return context;
}

struct Answer {
  bool ok = false;
  Json value;
};

class HeadlessApp {
 public:
  explicit HeadlessApp(CommandHandler handler = {}, SetupStep setup = {}, ShortcutHandler shortcuts = {},
                       AppContext context = panel_context()) {
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    Builder builder;
    builder.invoke_handler(std::move(handler)).setup(std::move(setup)).global_shortcut(std::move(shortcuts));
    auto built = builder.build(std::move(context), std::move(backend));
    EXPECT_TRUE(built.has_value());
    app_ = std::move(*built);
  }

  App& app() { return *app_; }
  // Ends the application as the program's end does: the App and its back-end go.
  void destroy() {
    backend_ = nullptr;
    app_.reset();
  }
  HeadlessBackend& backend() { return *backend_; }

  // Sends a raw page message from window `label` and waits for its answer on the main loop.
  std::vector<Answer> page_call(std::string_view text, const std::string& label = "main", bool origin_ok = true) {
    auto answers = std::make_shared<std::vector<Answer>>();
    app_->handle_page_message(label, origin_ok, text, [answers](bool ok, const Json& value) {
      answers->push_back({ok, value});
    });
    settle(answers);
    return *answers;
  }

  std::vector<Answer> call(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    auto answers = std::make_shared<std::vector<Answer>>();
    app_->invoke(InvokeMessage{command, std::move(args), WebviewRef{label}}, [answers](bool ok, const Json& value) {
      answers->push_back({ok, value});
    });
    settle(answers);
    return *answers;
  }

  // Runs the loop until the first answer, then a little more so that a second answer would show.
  void settle(const std::shared_ptr<std::vector<Answer>>& answers) {
    backend_->run_until([&] { return !answers->empty(); }, std::chrono::seconds(5));
    backend_->run_pending();
  }

 private:
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<App> app_;
};

}  // namespace dorv::shell::testing
