#include "shell/webkit/webkit_backend.h"

#include <glib-unix.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret_string.h"
#include "platform/posix_file.h"
#include "shell/asset_serving.h"
#include "shell/backend.h"
#include "shell/renderer_choice.h"
#include "shell/webkit/automation.h"
#include "shell/webkit/bridge_script.h"
#include "shell/webkit/gtk_panel_window.h"
#include "shell/webkit/main_thread.h"
#include "shell/webkit/page_downloads.h"
#include "shell/webkit/screen_watch.h"
#include "shell/webkit/toolkit.h"
#include "shell/webkit/window_icon.h"
#include "shell/webkit/x11_shortcuts.h"

namespace dorv::shell {
namespace {

constexpr const char* kScheme = "dorv";
constexpr const char* kOrigin = "dorv://localhost";
constexpr const char* kHandlerName = "dorv";

bool is_own_address(const char* uri) {
  if (!uri) return false;
  std::string_view address(uri);
  std::string_view origin(kOrigin);
  return address.starts_with(origin) && (address.size() == origin.size() || address[origin.size()] == '/' ||
                                         address[origin.size()] == '?' || address[origin.size()] == '#');
}

// The program's mark as the window's icon (_NET_WM_ICON), drawn once from the embedded picture at
// the sizes a desktop shows. Without it the window manager shows a generic one. A picture that
// cannot be drawn (no SVG loader for GdkPixbuf) leaves the window without an icon.
void set_window_icon(GtkWindow* window) {
  static GList* const icons = [] {
    GList* list = nullptr;
    const std::string_view svg = window_icon_svg();
    for (int size : {16, 32, 48, 64, 128}) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
      if (!loader) break;
      gdk_pixbuf_loader_set_size(loader, size, size);
      const bool written =
          gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
      const bool drawn = gdk_pixbuf_loader_close(loader, nullptr) && written;  // closed either way
      if (GdkPixbuf* pixbuf = drawn ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        list = g_list_append(list, g_object_ref(pixbuf));
      }
      g_object_unref(loader);
    }
    return list;
  }();
  if (icons) gtk_window_set_icon_list(window, icons);
}

// Runs a std::function once on the GLib main loop.
gboolean run_posted(gpointer data) {
  require_main_thread();
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The folder of the shipped program's web-process extension, found from the program's own
// executable, never from the current folder or the environment, which another process may have
// chosen: installed, <prefix>/lib/dorv/web-extensions beside <prefix>/bin/dorv; in the build tree,
// web-extensions beside the program. WebKit loads every module in the folder, so it holds ours alone.
std::optional<std::filesystem::path> web_extensions_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  for (const char* relative : {DORV_INSTALLED_WEB_EXTENSIONS, DORV_BUILT_WEB_EXTENSIONS}) {
    const std::filesystem::path folder = (program.parent_path() / relative).lexically_normal();
    if (std::filesystem::is_regular_file(folder / DORV_WEB_EXTENSION_FILE, error)) return folder;
  }
  return std::nullopt;
}

// Has every web process of `context` load the extension that makes it non-dumpable, as the
// program's own process is: the page's process holds what the user types and pastes in the page.
void close_web_processes(WebKitWebContext* context) {
  const std::optional<std::filesystem::path> folder = web_extensions_folder();
  if (!folder) {
    std::fprintf(stderr,
                 "Dorv: the web-process extension %s is not installed beside the program; the page's process "
                 "stays open to other processes of the user\n",
                 DORV_WEB_EXTENSION_FILE);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
}

// Sends an answer's text to the page. It goes as the message of the reply's rejection, WebKit's
// plain-text reply, whatever the answer says: that is the one reply that carries a text without a
// script value made on this side, and a value of our own needs a script context of our own. The
// bridge reads the text from the rejection (frontend/bridge/bridge.js). WebKit's documentation does
// not promise how the page sees that rejection, so WebKitWindow.AnswersComeBackAsTheTextOfARejection
// pins its shape down: a WebKit that changes it fails there, not in the user's hands.
void send_answer_text(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

class WebKitBackend final : public Backend {
 public:
  explicit WebKitBackend(WebKitOptions options)
      : options_(options),
        screen_([this](bool dark) {
          for (const auto& window : windows_) window->screen_changed(dark);
        }),
        shortcuts_([this](const Shortcut& shortcut, ShortcutState state) {
          // The hot key's reader thread hands each press and release to the main loop.
          post([this, shortcut, state] {
            if (app_) app_->shortcut_event(shortcut, state);
          });
        }) {}

  ~WebKitBackend() override {
    require_main_thread();
    // A lost display is not touched again: its windows went with it, and the process is ending.
    if (display_lost_) return;
    for (auto& window : windows_) {
      window->release_toolkit();
      gtk_widget_destroy(window->widget());
    }
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
  }

  Status create_windows(App& app) override {
    require_main_thread();
    app_ = &app;
    const std::filesystem::path data_dir = TRY(app.app_data_dir());
    // The page's local storage and caches persist between runs under the application-data folder.
    // WebKit makes their files with the usual modes, so its folder is closed to other users before
    // WebKit starts, and what an earlier run left in it is closed too.
    const std::filesystem::path storage = data_dir / "webview";
    std::error_code made;
    std::filesystem::create_directories(storage, made);
    if (made || !keep_folder_private(data_dir))
      return failure("Cannot close the application data folder to other users");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    // Where the engine keeps the local storage of the program's own origin (scheme, host, port 0).
    storage_database_ = storage / "localstorage" / "dorv_localhost_0.localstorage";
    g_object_unref(data);
    // Before the first web process starts: each one loads the extensions as it starts.
    if (options_.close_web_processes) close_web_processes(web_context_);
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &WebKitBackend::on_scheme_request, this, nullptr);
    save_downloads_in_downloads_folder(web_context_);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (options_.allow_automation) {
      automation::allow(web_context_, {app.context().package.product_name, app.context().package.version_text,
                                       [this] {
                                         auto main = panel("main");
                                         return main ? main->view() : nullptr;
                                       },
                                       [this] { quit(0); }});
    }

    for (const WindowConfig& config : app.context().windows) {
      TRY(create_window(config));
    }
    return {};
  }

  int run(std::function<void()> on_ready) override {
    require_main_thread();
    // Set-up runs before anything that was posted while the loop was not yet running.
    g_idle_add_full(G_PRIORITY_HIGH, &run_posted, new std::function<void()>(std::move(on_ready)), &free_posted);
    // Logout, shutdown, kill and Ctrl+C end the program as "Quit Dorv" does, on the loop. The
    // sources stay for the loop's life, so a second signal while quitting is taken, not fatal.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &WebKitBackend::on_quit_signal, this);
    // So does the loss of the display. GDK's own handler of it ends the process on the spot; ours
    // returns, and the display's exit handler hands the quit to the loop. Xlib then answers every
    // later call on that display at once, without a connection.
    XSetIOErrorHandler([](Display*) { return 0; });
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
      XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), &WebKitBackend::on_display_lost, this);
    }
    if (!exit_requested_) gtk_main();
    return exit_code_;
  }

  void quit(int code) override {
    bool expected = false;
    if (!exit_requested_.compare_exchange_strong(expected, true)) return;
    exit_code_ = code;
    post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  // Safe from any thread: GLib's idle sources are.
  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(task)), &free_posted);
  }

  // Safe from any thread: the windows are all made before the main loop runs, and the list does
  // not change after that. What a window does must still be done on the main thread.
  std::shared_ptr<Window> window(std::string_view label) const override { return panel(label); }

  std::vector<std::shared_ptr<Window>> windows() const override { return {windows_.begin(), windows_.end()}; }

  void deliver_event(const std::string& label, std::string_view event, const std::vector<std::int64_t>& handler_ids,
                     const Json& payload) override {
    require_main_thread();
    auto target = panel(label);
    if (!target) return;
    const Json message{{"event", event}, {"ids", handler_ids}, {"payload", payload}};
    const std::string script =
        "window.__DORV_SHELL__ && window.__DORV_SHELL__.__deliver(" + to_json_text(message) + ");";
    webkit_web_view_evaluate_javascript(target->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  ShortcutService& shortcuts() override { return shortcuts_; }

  std::optional<std::filesystem::path> page_storage_database() const override { return storage_database_; }

  void forget_page_storage(std::function<void(Status)> done) override {
    require_main_thread();
    if (!web_context_) return done(failure("The window is not open"));
    // Clearing closes the engine's storage database and removes its files, the log among them;
    // the page's storage reads empty afterwards until the page writes again.
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(web_context_),
                                      WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr, &WebKitBackend::on_storage_cleared,
                                      new std::function<void(Status)>(std::move(done)));
  }

 private:
  std::shared_ptr<GtkPanelWindow> panel(std::string_view label) const {
    for (const auto& window : windows_) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }

  Status create_window(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* binding = new ViewBinding{this, config.label};
    bindings_.emplace_back(binding);
    const std::string script(bridge_script());
    WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
      g_object_unref(content);
      return failure("Cannot open the command channel of the window");
    }

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
                                automation::kControlledProperty, options_.allow_automation, nullptr));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    if (options_.allow_automation) automation::prepare_view(WEBKIT_WEB_VIEW(view));
    if (config.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The top-level carries the window's label as its widget name, as GTK's inspector shows it.
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    set_window_icon(GTK_WINDOW(window));
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    if (config.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    gtk_container_add(GTK_CONTAINER(window), view);

    auto panel_window = std::make_shared<GtkPanelWindow>(config, window, view, screen_);
    windows_.push_back(panel_window);
    TRY(panel_window->set_min_size(LogicalSize{config.min_width, config.min_height}));
    TRY(panel_window->set_size({config.width, config.height}));
    TRY(panel_window->set_resizable(config.resizable));
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(config.x), static_cast<int>(config.y));

    g_signal_connect(content, "script-message-with-reply-received::dorv", G_CALLBACK(&WebKitBackend::on_script_message),
                     binding);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebKitBackend::on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(&WebKitBackend::on_create), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(&WebKitBackend::on_delete), this);

    const std::string page = config.page.starts_with('/') ? config.page.substr(1) : config.page;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/" + page).c_str());
    if (config.visible) gtk_widget_show_all(window);
    return {};
  }

  struct ViewBinding {
    WebKitBackend* backend;
    std::string label;
  };

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebKitBackend*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_address(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse served = self->app_->serve(path ? path : "");
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer binding_ptr) {
    auto* binding = static_cast<ViewBinding*>(binding_ptr);
    WebKitBackend* self = binding->backend;
    auto target = self->panel(binding->label);
    const bool own_page = target && is_own_address(webkit_web_view_get_uri(target->view()));
    // The message is the page's JSON text, and may hold a secret (an API key, a bot token): the
    // copy the script engine hands over is moved into a buffer that wipes itself, and cleared.
    SecretString text;
    if (char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr) {
      const std::size_t size = std::strlen(raw);
      text.append(std::string_view(raw, size));
      explicit_bzero(raw, size);
      g_free(raw);
    }
    // Only the reply object is kept until the answer comes, and the answer goes back as text alone
    // (send_answer_text), so no script value and no script context of this process's own is made
    // for it: a context of our own would be a second JavaScriptCore machine beside the one WebKit
    // makes for the page's messages.
    webkit_script_message_reply_ref(reply);
    self->app_->handle_page_message(binding->label, own_page, text.view(), [reply](bool ok, const Json& answer) {
      require_main_thread();
      const std::string wire = to_json_text(Json{{ok ? "ok" : "err", answer}});
      send_answer_text(reply, wire);
      webkit_script_message_reply_unref(reply);
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A blob of the page's own is a file it hands over (an export): saved, never shown in the view.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_blob(uri, kOrigin)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // New windows are never opened, and the view never leaves the app's own content.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_address(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_quit_signal(gpointer self_ptr) {
    auto* self = static_cast<WebKitBackend*>(self_ptr);
    if (self->app_) self->app_->request_quit();
    return G_SOURCE_CONTINUE;
  }

  static void on_storage_cleared(GObject* manager, GAsyncResult* result, gpointer done_ptr) {
    std::unique_ptr<std::function<void(Status)>> done(static_cast<std::function<void(Status)>*>(done_ptr));
    GError* error = nullptr;
    const bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
    if (error) g_error_free(error);
    if (cleared) {
      (*done)({});
    } else {
      (*done)(failure("The page's storage could not be cleared"));
    }
  }

  static void on_display_lost(Display*, void* self_ptr) {
    auto* self = static_cast<WebKitBackend*>(self_ptr);
    if (std::exchange(self->display_lost_, true)) return;
    self->post([self] {
      if (self->app_) self->app_->request_quit();
    });
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    static_cast<WebKitBackend*>(self_ptr)->quit(0);
    return TRUE;
  }

  WebKitOptions options_;
  App* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  // Set once while the windows are made, before any command runs; read from any thread after.
  std::optional<std::filesystem::path> storage_database_;
  // Before the windows, which hold it until they are released.
  ScreenWatch screen_;
  std::vector<std::shared_ptr<GtkPanelWindow>> windows_;
  std::vector<std::unique_ptr<ViewBinding>> bindings_;
  X11Shortcuts shortcuts_;
  bool display_lost_ = false;  // main thread only
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace

Result<std::unique_ptr<Backend>> create_webkit_backend(WebKitOptions options) {
  // The thread that opens the display owns GTK, WebKit and JavaScriptCore from here on.
  adopt_main_thread();
  set_thread_check(options.thread_check);
  // The panel relies on X11 for placement, the global shortcut and capture.
  gdk_set_allowed_backends("x11");
  // WebKit's DMA-BUF renderer where a GPU draws; on a software renderer it costs the panel about a
  // quarter of its start to the first pixels and some 65 MB under X11 with Mesa, and the
  // shared-memory path shows the same page. A user's own setting of the variable is kept.
  apply_renderer_choice();
  if (!gtk_init_check(nullptr, nullptr)) {
    return failure("Cannot open the display (is DISPLAY set to a running X server?)");
  }
  return std::unique_ptr<Backend>(new WebKitBackend(options));
}

}  // namespace dorv::shell
