#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/agent_hands.h"
#include "app/async_runtime.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "app/first_look.h"
#include "app/held_page_storage.h"
#include "app/panel.h"
#include "app/runtime.h"
#include "bots/bot_package.h"
#include "bots/social_accounts.h"
#include "config/app_context.h"
#include "config/window.h"
#include "embedded_assets.h"
#include "images/image_folder.h"
#include "platform/known_folders.h"
#include "platform/posix_file.h"
#include "platform/unpublished_file.h"
#include "vault/data_folder_id.h"
#include "vault/orphaned_keys.h"
#include "vault/schema.h"
#include "workbench/project_writer.h"

namespace dorv {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<Result<shell::AppContext>> result;
};

void* build_context(void* job) {
  static_cast<ContextJob*>(job)->result = config::generate_context(config::embedded_assets());
  return nullptr;
}

// The context is built on a thread with an 8 MiB stack of its own while the main thread waits.
shell::AppContext generate_context_or_exit() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fputs("Dorv: cannot create the thread that builds the application context\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->has_value()) {
    std::fprintf(stderr, "Dorv: the generated application context failed during creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(**job.result);
}

// A process killed while adding a key leaves its credential entry without a row, one killed while
// connecting or disconnecting a bot a token the account list does not name, one killed while
// writing a project its staging folder, one killed while exporting a bot the package's empty
// folder and its hidden staging folder, and one killed while saving a picture, a text file or a
// page's download that file's hidden name. All are cleared off the window's thread.
void clear_what_a_killed_process_left(const std::shared_ptr<Runtime>& runtime, const std::filesystem::path& folder) {
  AsyncRuntime::shared().spawn_blocking([runtime, folder] {
    (void)remove_orphaned_connection_keys(runtime->vault_db, *runtime->credentials);
    (void)remove_orphaned_bot_tokens(*runtime->credentials, folder);
    if (auto projects = projects_folder()) remove_abandoned_staging_folders(*projects);
    if (auto downloads = downloads_folder()) {
      (void)remove_unpublished_leftovers(*downloads);
      (void)remove_unfinished_bot_packages(*downloads);
    }
    (void)remove_unfinished_images(&downloads_folder);
  });
}

// The files of the data folder that are replaced whole through a new file beside them: a process
// killed midway leaves that hidden new file. Nothing writes them yet at this point of start-up.
void remove_what_a_killed_write_left(const std::filesystem::path& folder) {
  for (std::string_view file : {kSocialAccountsFile, kDataFolderIdFile, kHeldPageStorageFile})
    (void)remove_replacement_leftovers(folder, file);
}

}  // namespace

void configure_builder(shell::Builder& builder, StartupOptions options) {
  if (options.app_data_dir) builder.app_data_dir(*options.app_data_dir);
  builder.global_shortcut(&on_stop_shortcut);
  builder.quit(&quit_app);
  builder.setup([options = std::move(options)](shell::App& app) { return setup_app(app, options); });
  builder.invoke_handler(&dispatch_command);
}

Status setup_app(shell::App& app, const StartupOptions& options) {
  std::filesystem::path folder = TRY(app.app_data_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failure(error.message());

  // Each step reports only its own message; a failed step drops what was opened before it.
  Database vault = TRY(open_vault_database(folder));
  Database memory = TRY(open_memory_database(folder));
  // The folder holds the conversations, the memory and the web view's storage: it and everything in
  // it are the user's alone. SQLite makes a new database with the usual modes, and later makes its
  // log files beside it with the database's own, so the modes are set once the databases exist.
  if (!keep_folder_private(folder)) return failure("Cannot close the application data folder to other users");
  Result<std::shared_ptr<HttpClient>> http = HttpClient::create(options.http);
  if (!http) return failure("Cannot create HTTP client");

  remove_what_a_killed_write_left(folder);
  std::shared_ptr<CredentialStore> credentials =
      options.credentials
          ? options.credentials
          : std::shared_ptr<CredentialStore>(make_secret_service_store(data_folder_id(folder).value_or(std::string())));
  auto runtime =
      std::make_shared<Runtime>(std::move(*http), std::move(vault), std::move(memory), std::move(credentials));
  runtime->http_settings = options.http;
  runtime->clock = options.clock;
  if (options.default_handler) runtime->default_handler = options.default_handler;
  app.manage(runtime);
  manage_agent_hands(app);
  clear_what_a_killed_process_left(runtime, folder);
  runtime->stop_shortcut_registered.store(app.shortcuts().register_shortcut(kStopShortcut).has_value());
  manage_held_page_storage(app, folder);
  apply_first_look(app, folder);
  if (auto main = app.window("main")) {
    // The page's first view is the full panel: the window takes that size before it is first shown,
    // so the page's first frame is drawn at the size the window is shown at, not at the opening
    // size and grown afterwards. A failed placement leaves the window at its opening size.
    (void)apply_panel_layout(*main, PanelLayout{.open = true, .chat = false, .height = std::nullopt});
    if (!main->is_visible()) (void)main->show();
    std::weak_ptr<shell::Window> handle = main;
    main->on_window_event([handle, &app](const shell::WindowEvent& event) {
      auto window = handle.lock();
      if (!window) return;
      place_main_window(*window, event);
      // The page draws nothing while nobody sees it (its pets stop): a page takes itself to be
      // hidden only where the web view does.
      const bool shown = event.kind == shell::WindowEventKind::Shown;
      if (shown || event.kind == shell::WindowEventKind::Hidden)
        (void)app.emit_to(window->label(), kWindowSeenEvent, shown);
    });
  }
  return {};
}

int run_app(const BackendMaker& make_backend, StartupOptions options) {
  const std::optional<std::string> main_page = options.main_page;
  shell::Builder builder;
  configure_builder(builder, std::move(options));
  shell::AppContext context = generate_context_or_exit();
  for (shell::WindowConfig& window : context.windows) {
    if (window.label != config::kMainWindowLabel) continue;
    if (main_page) window.page = *main_page;
    // Shown by the set-up step, once it has the first view's size and backdrop.
    window.visible = false;
  }
  auto backend = make_backend();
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

}  // namespace dorv
