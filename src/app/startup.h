#pragma once
// Start-up: the application builder with the stop shortcut, the set-up step and the command
// handler, and the set-up step itself.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "platform/default_handler.h"
#include "platform/http_client.h"
#include "shell/app.h"
#include "shell/backend.h"

namespace dorv {

struct StartupOptions {
  // Where the databases and the web view's storage live; the shell's default when empty.
  std::optional<std::filesystem::path> app_data_dir;
  // Settings of the shared HTTP client (tests map the production addresses to fake servers).
  HttpClientOptions http;
  // The credential store; the Secret Service when none is given (tests may pass an in-memory one).
  std::shared_ptr<CredentialStore> credentials;
  // The wall clock of the OAuth calls; now_ms when empty (tests give their own).
  Clock clock;
  // What opens addresses on the desktop; its default handler when none is given.
  DefaultHandler default_handler;
  // The address inside the application that the window "main" opens, such as "?pet=off"; its own
  // page when empty (a benchmark opens the page with a flag).
  std::optional<std::string> main_page;
};

// The only shortcut the program registers.
inline const shell::Shortcut kStopShortcut{.control = true, .alt = true, .key = "Q"};

// Adds the shortcut handler, the set-up step and the command handler to `builder`.
void configure_builder(shell::Builder& builder, StartupOptions options = {});

// Prepares everything the commands share and hands the runtime state to the shell.
Status setup_app(shell::App& app, const StartupOptions& options);

// Makes the back-end the application runs on, once its context is ready. The program's own `main`
// chooses it, so that this library never links a window toolkit.
using BackendMaker = std::function<Result<std::unique_ptr<shell::Backend>>()>;

// The program's main routine: the context on a thread of its own, then the application on the
// back-end `make_backend` gives and its event loop. Returns the exit code. The program itself runs
// with the default options; a test launcher passes its own data folder and HTTP settings.
int run_app(const BackendMaker& make_backend, StartupOptions options = {});

}  // namespace dorv
