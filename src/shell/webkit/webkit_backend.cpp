#include "shell/webkit/webkit_backend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "platform/x11_global_hotkey.h"
#include "shell/asset_serving.h"

// GDK's X11 header brings Xlib, whose Status and Bool macros would clash with our names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#undef Status
#undef Bool

namespace dorv::shell {
namespace {

constexpr const char* kScheme = "dorv";
constexpr const char* kOrigin = "dorv://localhost";
constexpr const char* kHandlerName = "dorv";

bool is_own_address(const char* uri) {
  if (!uri) return false;
  std::string_view address(uri);
  std::string_view origin(kOrigin);
  return address.starts_with(origin) &&
         (address.size() == origin.size() || address[origin.size()] == '/' ||
          address[origin.size()] == '?' || address[origin.size()] == '#');
}

// Runs a std::function once on the GLib main loop.
gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

Monitor monitor_of(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  auto physical = [scale](const GdkRectangle& r) {
    return Rect{{std::int64_t{r.x} * scale, std::int64_t{r.y} * scale},
                {std::int64_t{r.width} * scale, std::int64_t{r.height} * scale}};
  };
  return Monitor{model ? model : "", physical(geometry), physical(work), static_cast<double>(scale)};
}

class GtkPanelWindow;

class GtkBackend;

struct PendingScript {
  std::function<void(Result<Json>)> done;
};

class X11Shortcuts final : public ShortcutService {
 public:
  explicit X11Shortcuts(GtkBackend& backend) : backend_(backend) {}
  Status register_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  GtkBackend& backend_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::X11GlobalHotkey> hotkey_;
  std::vector<Shortcut> registered_;
};

class GtkPanelWindow final : public Window {
 public:
  GtkPanelWindow(const WindowConfig& config, GtkWidget* window, GtkWidget* view)
      : label_(config.label), window_(window), view_(view) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkPanelWindow::on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkPanelWindow::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkPanelWindow::on_focus_out), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkPanelWindow::on_scale), this);
  }

  const std::string& label() const override { return label_; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_); }

  Result<double> scale_factor() const override { return static_cast<double>(gtk_widget_get_scale_factor(window_)); }

  PhysicalSize inner_size() const override {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    const int scale = gtk_widget_get_scale_factor(window_);
    return {std::int64_t{width} * scale, std::int64_t{height} * scale};
  }

  Result<PhysicalSize> outer_size() const override {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    const int scale = gtk_widget_get_scale_factor(window_);
    return PhysicalSize{std::int64_t{frame.width} * scale, std::int64_t{frame.height} * scale};
  }

  Result<PhysicalPosition> inner_position() const override {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window) return failure("The window is not on screen");
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    const int scale = gtk_widget_get_scale_factor(window_);
    return PhysicalPosition{std::int64_t{x} * scale, std::int64_t{y} * scale};
  }

  Result<PhysicalPosition> outer_position() const override {
    int x = 0;
    int y = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    const int scale = gtk_widget_get_scale_factor(window_);
    return PhysicalPosition{std::int64_t{x} * scale, std::int64_t{y} * scale};
  }

  bool is_decorated() const override { return gtk_window_get_decorated(GTK_WINDOW(window_)); }
  bool is_resizable() const override { return resizable_; }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  std::string title() const override {
    const char* text = gtk_window_get_title(GTK_WINDOW(window_));
    return text ? text : "";
  }

  Result<std::optional<Monitor>> current_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_monitor_at_point(display, 0, 0);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
  }

  Result<std::optional<Monitor>> primary_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(monitor));
  }

  std::vector<Monitor> available_monitors() const override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<Monitor> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }

  std::optional<PhysicalPosition> cursor_position() const override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = gtk_widget_get_scale_factor(window_);
    return PhysicalPosition{std::int64_t{x} * scale, std::int64_t{y} * scale};
  }

  Status set_size(LogicalSize size) override {
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return failure("Invalid window size");
    // Within the limits, as a window manager would hold a resizable window to them.
    double logical_width = std::max(size.width, min_size_ ? min_size_->width : 0.0);
    double logical_height = std::max(size.height, min_size_ ? min_size_->height : 0.0);
    if (max_size_) {
      logical_width = std::min(logical_width, max_size_->width);
      logical_height = std::min(logical_height, max_size_->height);
    }
    size_ = LogicalSize{logical_width, logical_height};
    apply_size_hints();
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(std::lround(logical_width)),
                      static_cast<int>(std::lround(logical_height)));
    return {};
  }

  Status set_min_size(std::optional<LogicalSize> size) override {
    min_size_ = size;
    apply_size_hints();
    return {};
  }

  Status set_max_size(std::optional<LogicalSize> size) override {
    max_size_ = size;
    apply_size_hints();
    return {};
  }

  Status set_resizable(bool resizable) override {
    resizable_ = resizable;
    apply_size_hints();
    return {};
  }

  Status set_position(PhysicalPosition position) override {
    const int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x / scale),
                    static_cast<int>(position.y / scale));
    return {};
  }

  Status set_always_on_top(bool on_top) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return {};
  }

  Status start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return failure("No pointer to drag the window with");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }

  void on_window_event(std::function<void(const WindowEvent&)> listener) override {
    listeners_.push_back(std::move(listener));
  }

  void notify(WindowEventKind kind, std::optional<PhysicalPosition> position = std::nullopt) {
    const WindowEvent event{kind, position};
    for (auto& listener : listeners_) listener(event);
  }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
    auto* self = static_cast<GtkPanelWindow*>(self_ptr);
    const bool moved = event->x != self->last_x_ || event->y != self->last_y_;
    const bool resized = event->width != self->last_width_ || event->height != self->last_height_;
    self->last_x_ = event->x;
    self->last_y_ = event->y;
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    const int scale = gtk_widget_get_scale_factor(self->window_);
    if (moved) {
      self->notify(WindowEventKind::Moved,
                   PhysicalPosition{std::int64_t{event->x} * scale, std::int64_t{event->y} * scale});
    }
    if (resized) self->notify(WindowEventKind::Resized);
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkPanelWindow*>(self)->notify(WindowEventKind::Focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkPanelWindow*>(self)->notify(WindowEventKind::Unfocused);
    return FALSE;
  }
  static void on_scale(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkPanelWindow*>(self)->notify(WindowEventKind::ScaleFactorChanged);
  }

  // GTK will not shrink a window that it sizes itself below the web view's last size, so the
  // window stays resizable for GTK and a fixed size is pinned with equal minimum and maximum hints.
  void apply_size_hints() {
    GdkGeometry hints{};
    int mask = 0;
    if (!resizable_ && size_) {
      hints.min_width = hints.max_width = static_cast<int>(std::lround(size_->width));
      hints.min_height = hints.max_height = static_cast<int>(std::lround(size_->height));
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      return;
    }
    if (min_size_) {
      hints.min_width = static_cast<int>(std::lround(min_size_->width));
      hints.min_height = static_cast<int>(std::lround(min_size_->height));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (max_size_) {
      hints.max_width = static_cast<int>(std::lround(max_size_->width));
      hints.max_height = static_cast<int>(std::lround(max_size_->height));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }

  std::string label_;
  GtkWidget* window_;
  GtkWidget* view_;
  std::optional<LogicalSize> min_size_;
  std::optional<LogicalSize> max_size_;
  std::optional<LogicalSize> size_;
  bool resizable_ = true;
  int last_x_ = -1;
  int last_y_ = -1;
  int last_width_ = -1;
  int last_height_ = -1;
  std::vector<std::function<void(const WindowEvent&)>> listeners_;
};

class GtkBackend final : public WebKitBackend {
 public:
  GtkBackend() : shortcuts_(*this) {}

  ~GtkBackend() override {
    for (auto& window : windows_) gtk_widget_destroy(window->widget());
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
  }

  Status create_windows(App& app) override {
    app_ = &app;
    Result<std::filesystem::path> data_dir = app.app_data_dir();
    if (!data_dir) return failure(data_dir.error());
    // The page's local storage and caches persist between runs under the application-data folder.
    const std::string storage = (*data_dir / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", (storage + "/cache").c_str(),
        nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkBackend::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    for (const WindowConfig& config : app.context().windows) {
      if (Status made = create_window(config); !made) return made;
    }
    return {};
  }

  int run(std::function<void()> on_ready) override {
    // Set-up runs before anything that was posted while the loop was not yet running.
    g_idle_add_full(G_PRIORITY_HIGH, &run_posted, new std::function<void()>(std::move(on_ready)),
                    &free_posted);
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

  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(task)),
                    &free_posted);
  }

  std::shared_ptr<Window> window(std::string_view label) const override { return panel(label); }

  std::vector<std::shared_ptr<Window>> windows() const override {
    return {windows_.begin(), windows_.end()};
  }

  void deliver_event(const std::string& label, std::string_view event,
                     const std::vector<std::int64_t>& handler_ids, const Json& payload) override {
    auto target = panel(label);
    if (!target) return;
    const Json message{{"event", event}, {"ids", handler_ids}, {"payload", payload}};
    const std::string script =
        "window.__DORV_SHELL__ && window.__DORV_SHELL__.__deliver(" + to_json_text(message) + ");";
    webkit_web_view_evaluate_javascript(target->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  ShortcutService& shortcuts() override { return shortcuts_; }

  void run_script(const std::string& label, const std::string& body,
                  std::function<void(Result<Json>)> done) override {
    auto target = panel(label);
    if (!target) {
      done(failure("No such window"));
      return;
    }
    // The result travels as JSON text so any value the script returns arrives whole.
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})() ?? null);";
    auto* pending = new PendingScript{std::move(done)};
    webkit_web_view_call_async_javascript_function(target->view(), wrapped.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr,
                                                   &GtkBackend::on_script_done, pending);
  }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // A short timer keeps the blocking iteration from sleeping past the deadline.
      const guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
      if (g_main_context_find_source_by_id(nullptr, tick)) g_source_remove(tick);
    }
    return true;
  }

  unsigned long x11_window_id(const std::string& label) const override {
    auto target = panel(label);
    if (!target) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(target->widget());
    return gdk_window ? GDK_WINDOW_XID(gdk_window) : 0;
  }

  std::vector<std::string> refused_navigations() const override {
    std::lock_guard lock(refused_mutex_);
    return refused_;
  }

  App* app() const { return app_; }

 private:
  std::shared_ptr<GtkPanelWindow> panel(std::string_view label) const {
    for (const auto& window : windows_) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }

  Status create_window(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                                nullptr)) {
      g_object_unref(content);
      return failure("Cannot open the command channel of the window");
    }

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    if (config.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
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

    auto panel_window = std::make_shared<GtkPanelWindow>(config, window, view);
    windows_.push_back(panel_window);
    panel_window->set_min_size(LogicalSize{config.min_width, config.min_height});
    panel_window->set_size({config.width, config.height});
    panel_window->set_resizable(config.resizable);
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(config.x), static_cast<int>(config.y));

    auto* binding = new ViewBinding{this, config.label};
    bindings_.emplace_back(binding);
    g_signal_connect(content, "script-message-with-reply-received::dorv",
                     G_CALLBACK(&GtkBackend::on_script_message), binding);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkBackend::on_create), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);

    const std::string page = config.page.starts_with('/') ? config.page.substr(1) : config.page;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/" + page).c_str());
    if (config.visible) gtk_widget_show_all(window);
    return {};
  }

  struct ViewBinding {
    GtkBackend* backend;
    std::string label;
  };

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_address(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse served = serve_asset(self->app_->context(), path ? path : "");
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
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

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer binding_ptr) {
    auto* binding = static_cast<ViewBinding*>(binding_ptr);
    GtkBackend* self = binding->backend;
    auto target = self->panel(binding->label);
    const bool own_page = target && is_own_address(webkit_web_view_get_uri(target->view()));
    std::string text;
    if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    }
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    self->app_->handle_page_message(
        binding->label, own_page, text, [reply, context](bool ok, const Json& answer) {
          const std::string wire = to_json_text(Json{{ok ? "ok" : "err", answer}});
          JSCValue* result = jsc_value_new_string(context, wire.c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // New windows are never opened, and the view never leaves the app's own content.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_address(uri)) {
      {
        std::lock_guard lock(self->refused_mutex_);
        self->refused_.emplace_back(uri ? uri : "");
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    static_cast<GtkBackend*>(self_ptr)->quit(0);
    return TRUE;
  }

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer pending_ptr) {
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(pending_ptr));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
      std::string message = error ? error->message : "The script failed";
      if (error) g_error_free(error);
      pending->done(failure(message));
      return;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "null";
    g_free(raw);
    g_object_unref(value);
    auto parsed = parse_json(text);
    if (!parsed) {
      pending->done(failure("The script's result is not JSON: " + text));
      return;
    }
    pending->done(std::move(*parsed));
  }

  App* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::shared_ptr<GtkPanelWindow>> windows_;
  std::vector<std::unique_ptr<ViewBinding>> bindings_;
  X11Shortcuts shortcuts_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  mutable std::mutex refused_mutex_;
  std::vector<std::string> refused_;
};

platform::HotkeyModifiers modifiers_of(const Shortcut& shortcut) {
  return platform::HotkeyModifiers{shortcut.control, shortcut.alt, shortcut.shift, shortcut.super};
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  std::optional<std::string> key = platform::xkb_key_name(shortcut.key);
  if (!key) return failure(fmt::format("Unknown shortcut key {}", shortcut.key));
  std::lock_guard lock(mutex_);
  if (!hotkey_) {
    auto opened = platform::X11GlobalHotkey::open(nullptr);
    if (!opened) return failure(opened.error());
    hotkey_ = std::move(*opened);
  }
  GtkBackend* backend = &backend_;
  Status grabbed = hotkey_->grab(modifiers_of(shortcut), *key, [backend, shortcut](platform::HotkeyState state) {
    // The hot key's reader thread hands each press and release to the main loop.
    backend->post([backend, shortcut, state] {
      if (backend->app()) {
        backend->app()->shortcut_event(shortcut, state == platform::HotkeyState::Pressed
                                                     ? ShortcutState::Pressed
                                                     : ShortcutState::Released);
      }
    });
  });
  if (!grabbed) return grabbed;
  registered_.push_back(shortcut);
  return {};
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(registered_, shortcut) != registered_.end();
}

}  // namespace

WebKitBackend::~WebKitBackend() = default;

Result<std::unique_ptr<WebKitBackend>> WebKitBackend::create() {
  // The panel relies on X11 for placement, the global shortcut and capture.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return failure("Cannot open the display (is DISPLAY set to a running X server?)");
  }
  return std::unique_ptr<WebKitBackend>(new GtkBackend());
}

}  // namespace dorv::shell
