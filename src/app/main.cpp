// The process entry: builds the application context on a thread of its own, then the application
// on the web-view shell, and runs its event loop on the main thread.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "config/app_context.h"
#include "embedded_assets.h"
#include "shell/app.h"
#include "shell/webkit/webkit_backend.h"

namespace {

using dorv::shell::App;

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<dorv::Result<dorv::shell::AppContext>> result;
};

void* build_context(void* job_ptr) {
  auto* job = static_cast<ContextJob*>(job_ptr);
  job->result = dorv::config::generate_context(dorv::config::embedded_assets());
  return nullptr;
}

// The context is built on a thread with a large stack of its own, as the main thread waits.
dorv::shell::AppContext context_or_exit() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, &build_context, &job) != 0) {
    std::fputs("Dorv: cannot create the thread that builds the application context\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->has_value()) {
    std::fprintf(stderr, "Dorv: the generated application context failed during creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(**job.result);
}

struct StopShortcut {
  std::atomic<bool> registered = false;
};

const dorv::shell::Shortcut kStopShortcut{.control = true, .alt = true, .key = "Q"};

}  // namespace

int main() {
  dorv::shell::Builder builder;
  builder.global_shortcut([](App&, const dorv::shell::Shortcut&, dorv::shell::ShortcutState) {});
  builder.setup([](App& app) -> dorv::Status {
    auto shortcut = std::make_shared<StopShortcut>();
    shortcut->registered = app.shortcuts().register_shortcut(kStopShortcut).has_value();
    app.manage(shortcut);
    return {};
  });
  builder.invoke_handler([](App& app, dorv::shell::Invocation&& call) {
    if (call.message.command != "stop_shortcut_available") return false;
    auto shortcut = app.try_state<StopShortcut>();
    if (!shortcut) {
      call.responder.reject(dorv::shell::state_not_managed_message("state", call.message.command));
    } else {
      call.responder.resolve(shortcut->registered.load());
    }
    return true;
  });

  dorv::shell::AppContext context = context_or_exit();
  auto backend = dorv::shell::WebKitBackend::create();
  if (!backend) {
    std::fprintf(stderr, "Dorv could not start: %s\n", backend.error().c_str());
    return 101;
  }
  auto app = builder.build(std::move(context), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "Dorv could not start: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
