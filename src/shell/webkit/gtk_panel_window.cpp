#include "shell/webkit/gtk_panel_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/input_fence.h"
#include "shell/webkit/calendar_popover.h"
#include "shell/webkit/main_thread.h"

namespace dorv::shell {
namespace {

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

// Set while a key or a button from the display is being handed out, until a window's view has
// counted it. WebKit gives a key its page did not handle back to GTK (through gtk_main_do_event, not
// the display), and that second pass is not another key.
bool from_display = false;

// The order of the display's input, kept up to each window's page (shell/input_fence.h). Every
// window of the process shares it: the display's events come through one handler, in one order.
InputFence& fence() {
  static InputFence instance;
  return instance;
}
std::vector<GtkPanelWindow*>& panels() {
  static std::vector<GtkPanelWindow*> all;
  return all;
}

std::optional<InputFence::Kind> input_kind(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: return InputFence::Kind::Key;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: return InputFence::Kind::Button;
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH: return InputFence::Kind::Scroll;
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT: return InputFence::Kind::Motion;
    default: return std::nullopt;
  }
}

// The window whose page an event is for: the top-level it happened in, if it is one of ours.
InputFence::Page page_of(const GdkEvent* event) {
  if (!event->any.window) return nullptr;
  GdkWindow* top = gdk_window_get_toplevel(event->any.window);
  for (GtkPanelWindow* panel : panels()) {
    if (gtk_widget_get_window(panel->widget()) == top) return panel;
  }
  return nullptr;
}

void hand_on(GdkEvent* event) {
  from_display = true;
  gtk_main_do_event(event);
  from_display = false;
}

guint no_progress_timer = 0;

void watch_progress();
gboolean on_no_progress(gpointer) {
  no_progress_timer = 0;
  fence().no_progress();
  watch_progress();
  return G_SOURCE_REMOVE;
}
// While events are held, the keys they wait for have `kNoProgress` to come, from the last that did.
void watch_progress() {
  if (no_progress_timer != 0) g_source_remove(no_progress_timer);
  no_progress_timer = 0;
  if (fence().holding()) {
    no_progress_timer = g_timeout_add(static_cast<guint>(InputFence::kNoProgress.count()), &on_no_progress, nullptr);
  }
}

// The display's events pass here first.
void dispatch_in_order(GdkEvent* event, gpointer) {
  if (const auto kind = input_kind(event)) {
    const InputFence::Page page = page_of(event);
    if (fence().holds(*kind, page)) {
      const bool was_holding = fence().holding();
      std::shared_ptr<GdkEvent> held(gdk_event_copy(event), &gdk_event_free);
      fence().hold(*kind, page, [held] { hand_on(held.get()); });
      if (!was_holding) watch_progress();
      return;
    }
  }
  hand_on(event);
}

// Counts the keys and the button presses and releases the page gets, in a script world of its own so that nothing of
// the page can stop or change the count: the first listener of the window's capture phase sees every key.
constexpr const char* kKeysWorld = "dorv-input";
constexpr const char* kKeysHandler = "dorvKeys";
constexpr const char* kKeyCounter = R"((() => {
  const counts = [0, 0];
  const counter = (which) => (event) => {
    // A key that ends a composition (the letter after a dead key) comes twice, the first time as
    // part of the composition: one key of the window's.
    if (event.type === 'keydown' && event.isComposing) return;
    counts[which] += 1;
    window.webkit.messageHandlers.dorvKeys.postMessage(counts);
  };
  for (const [type, which] of [['keydown', 0], ['keyup', 0], ['mousedown', 1], ['mouseup', 1]]) {
    window.addEventListener(type, counter(which), true);
  }
})();)";

}  // namespace

GtkPanelWindow::GtkPanelWindow(const WindowConfig& config, GtkWidget* window, GtkWidget* view, ScreenWatch& screen)
    : label_(config.label), window_(window), view_(view), drops_(view), screen_(&screen) {
  require_main_thread();
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkPanelWindow::on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkPanelWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkPanelWindow::on_focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkPanelWindow::on_scale), this);
  g_signal_connect(window_, "draw", G_CALLBACK(&GtkPanelWindow::on_draw), this);
  g_signal_connect(window_, "realize", G_CALLBACK(&GtkPanelWindow::on_realize), this);
  // The display's events pass here first, then go on as GTK would hand them out, in their order.
  static bool ordering = false;
  if (!ordering) gdk_event_handler_set(&dispatch_in_order, nullptr, nullptr);
  ordering = true;
  leave_keys_to_page_beside_calendars();
  panels().push_back(this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_));
  g_signal_connect(content, (std::string("script-message-received::") + kKeysHandler).c_str(),
                   G_CALLBACK(&GtkPanelWindow::on_page_keys), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kKeysHandler, kKeysWorld);
  WebKitUserScript* counter =
      webkit_user_script_new_for_world(kKeyCounter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kKeysWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, counter);
  webkit_user_script_unref(counter);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&GtkPanelWindow::on_key), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(&GtkPanelWindow::on_key), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkPanelWindow::on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkPanelWindow::on_button), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkPanelWindow::on_load_changed), this);
  // Whether anybody can see the window. The web view takes its page to be hidden only when GTK
  // itself unmaps it or the window is minimised; a window manager that unmaps the window for
  // another workspace, another program unmapping it, or a window over all of it leave the page
  // drawing for nobody. So the window follows the display's own word and tells its listeners; and
  // nobody sees it on a dark screen either.
  seen_.dark_screen = screen.dark();
  gtk_widget_add_events(window_, GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "map-event", G_CALLBACK(&GtkPanelWindow::on_map), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(&GtkPanelWindow::on_unmap), this);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(&GtkPanelWindow::on_visibility), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkPanelWindow::on_window_state), this);
}

gboolean GtkPanelWindow::on_map(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkPanelWindow*>(self_ptr);
  self->seen_.mapped = true;
  self->tell_on_screen();
  return FALSE;
}

// A window mapped again is seen until the display says it is covered: it says so after the map.
gboolean GtkPanelWindow::on_unmap(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkPanelWindow*>(self_ptr);
  self->seen_.mapped = false;
  self->seen_.covered = false;
  self->tell_on_screen();
  return FALSE;
}

gboolean GtkPanelWindow::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self_ptr) {
  auto* self = static_cast<GtkPanelWindow*>(self_ptr);
  self->seen_.covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  self->tell_on_screen();
  return FALSE;
}

gboolean GtkPanelWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<GtkPanelWindow*>(self_ptr);
  self->seen_.put_away = (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
  self->tell_on_screen();
  return FALSE;
}

void GtkPanelWindow::screen_changed(bool dark) {
  seen_.dark_screen = dark;
  tell_on_screen();
}

bool GtkPanelWindow::would_be_seen() const { return seen_.mapped && !seen_.covered && !seen_.put_away; }

bool GtkPanelWindow::on_screen() const { return would_be_seen() && !seen_.dark_screen; }

void GtkPanelWindow::tell_on_screen() {
  if (screen_) screen_->would_be_seen(this, would_be_seen());
  const bool now = on_screen();
  if (now == seen_.told) return;
  seen_.told = now;
  notify(now ? WindowEventKind::Shown : WindowEventKind::Hidden);
}

GtkPanelWindow::~GtkPanelWindow() {
  std::erase(panels(), this);
  fence().page_gone(this);
  watch_progress();
}

std::uint64_t GtkPanelWindow::keys_given() const { return fence().keys_given(this); }

void GtkPanelWindow::release_toolkit() {
  if (screen_) screen_->would_be_seen(this, false);
  screen_ = nullptr;
  drops_.release();
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view()), this);
}

// Runs before the view hands the key to its page.
gboolean GtkPanelWindow::on_key(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  if (from_display) {
    from_display = false;
    fence().given(self_ptr, InputFence::Kind::Key);
  }
  return FALSE;
}

// Runs before the view hands the button to its page. A double or triple press also comes as an
// event of its own, after its press, which the view does not hand on.
gboolean GtkPanelWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (from_display && (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE)) {
    from_display = false;
    fence().given(self, InputFence::Kind::Button);
  }
  return FALSE;
}

void GtkPanelWindow::on_page_keys(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  JSCValue* counts = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_array(counts)) return;
  std::uint64_t totals[2] = {0, 0};
  for (guint which = 0; which < 2; ++which) {
    JSCValue* count = jsc_value_object_get_property_at_index(counts, which);
    const double value = jsc_value_is_number(count) ? jsc_value_to_double(count) : -1;
    g_object_unref(count);
    if (!(value >= 0)) return;
    totals[which] = static_cast<std::uint64_t>(value);
  }
  // Handed on from the loop, not from inside WebKit's own delivery of the message: an event the
  // fence lets go of goes back into WebKit, which must not be in the middle of something.
  struct Arrived {
    gpointer page;
    InputFence::Counted total;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) {
        const auto* arrived = static_cast<Arrived*>(data);
        if (std::ranges::find(panels(), arrived->page) != panels().end()) {
          fence().page_counted(arrived->page, arrived->total);
          watch_progress();
        }
        return G_SOURCE_REMOVE;
      },
      new Arrived{self, {.keys = totals[0], .buttons = totals[1]}},
      [](gpointer data) { delete static_cast<Arrived*>(data); });
}

void GtkPanelWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  fence().page_restarted(self);
  watch_progress();
}

Status GtkPanelWindow::set_backdrop(std::optional<Backdrop> backdrop) {
  require_main_thread();
  backdrop_ = backdrop;
  fill_exposed_areas();
  gtk_widget_queue_draw(window_);
  return {};
}

// The X server fills an area of the window that comes into view (the first map, a resize) with the
// window's background before any drawing of this process reaches it; in the backdrop's colour, not
// a blank, even while this process is slow to draw.
void GtkPanelWindow::fill_exposed_areas() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !backdrop_) return;
  const GdkRGBA colour{backdrop_->red / 255.0, backdrop_->green / 255.0, backdrop_->blue / 255.0, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gdk_window, &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkPanelWindow::on_realize(GtkWidget*, gpointer self) { static_cast<GtkPanelWindow*>(self)->fill_exposed_areas(); }

// Runs before the window's own drawing and its web view's, so the page paints over the backdrop.
// GTK draws it at every size the window takes, at once and in this process: the web process may
// take a while (seconds on a loaded machine) to draw the page at a new size, and until then the
// window shows the backdrop where the page has not drawn, never a blank (white) area.
gboolean GtkPanelWindow::on_draw(GtkWidget* widget, cairo_t* cairo, gpointer self_ptr) {
  const auto* self = static_cast<GtkPanelWindow*>(self_ptr);
  if (!self->backdrop_) return FALSE;
  const Backdrop& backdrop = *self->backdrop_;
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double radius = std::clamp(backdrop.lower_corner_radius, 0.0, std::min(width, height) / 2);
  cairo_save(cairo);
  // Hard edges: the backdrop is one colour, and the page draws its own smooth corners over it.
  cairo_set_antialias(cairo, CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cairo, 0, 0, 0, 0);
  cairo_paint(cairo);
  cairo_new_path(cairo);
  cairo_move_to(cairo, 0, 0);
  cairo_line_to(cairo, width, 0);
  cairo_arc(cairo, width - radius, height - radius, radius, 0, M_PI / 2);
  cairo_arc(cairo, radius, height - radius, radius, M_PI / 2, M_PI);
  cairo_close_path(cairo);
  cairo_set_source_rgb(cairo, backdrop.red / 255.0, backdrop.green / 255.0, backdrop.blue / 255.0);
  cairo_fill(cairo);
  cairo_restore(cairo);
  return FALSE;
}

Result<double> GtkPanelWindow::scale_factor() const {
  require_main_thread();
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

PhysicalSize GtkPanelWindow::inner_size() const {
  require_main_thread();
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window_);
  return {std::int64_t{width} * scale, std::int64_t{height} * scale};
}

Result<PhysicalSize> GtkPanelWindow::outer_size() const {
  require_main_thread();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalSize{std::int64_t{frame.width} * scale, std::int64_t{frame.height} * scale};
}

Result<PhysicalPosition> GtkPanelWindow::inner_position() const {
  require_main_thread();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return failure("The window is not on screen");
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{std::int64_t{x} * scale, std::int64_t{y} * scale};
}

Result<PhysicalPosition> GtkPanelWindow::outer_position() const {
  require_main_thread();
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

bool GtkPanelWindow::is_decorated() const {
  require_main_thread();
  return gtk_window_get_decorated(GTK_WINDOW(window_));
}

bool GtkPanelWindow::is_visible() const {
  require_main_thread();
  return gtk_widget_get_visible(window_);
}

std::string GtkPanelWindow::title() const {
  require_main_thread();
  const char* text = gtk_window_get_title(GTK_WINDOW(window_));
  return text ? text : "";
}

Result<std::optional<Monitor>> GtkPanelWindow::current_monitor() const {
  require_main_thread();
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_monitor_at_point(display, 0, 0);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_of(monitor));
}

Result<std::optional<Monitor>> GtkPanelWindow::primary_monitor() const {
  require_main_thread();
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_of(monitor));
}

std::vector<Monitor> GtkPanelWindow::available_monitors() const {
  require_main_thread();
  GdkDisplay* display = gtk_widget_get_display(window_);
  std::vector<Monitor> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(monitor_of(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

std::optional<PhysicalPosition> GtkPanelWindow::cursor_position() const {
  require_main_thread();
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

Status GtkPanelWindow::set_size(LogicalSize size) {
  require_main_thread();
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

Status GtkPanelWindow::set_min_size(std::optional<LogicalSize> size) {
  require_main_thread();
  min_size_ = size;
  apply_size_hints();
  return {};
}

Status GtkPanelWindow::set_max_size(std::optional<LogicalSize> size) {
  require_main_thread();
  max_size_ = size;
  apply_size_hints();
  return {};
}

Status GtkPanelWindow::set_resizable(bool resizable) {
  require_main_thread();
  resizable_ = resizable;
  apply_size_hints();
  return {};
}

Status GtkPanelWindow::set_position(PhysicalPosition position) {
  require_main_thread();
  const int scale = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x / scale), static_cast<int>(position.y / scale));
  return {};
}

Status GtkPanelWindow::set_always_on_top(bool on_top) {
  require_main_thread();
  gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
  return {};
}

Status GtkPanelWindow::hide() {
  require_main_thread();
  gtk_widget_hide(window_);
  gdk_display_sync(gtk_widget_get_display(window_));
  return {};
}

Status GtkPanelWindow::show() {
  require_main_thread();
  // A window created hidden has its web view hidden too.
  gtk_widget_show(view_);
  gtk_widget_show(window_);
  gdk_display_flush(gtk_widget_get_display(window_));
  return {};
}

// An empty input shape: X11 then hands every pointer event to the window below.
// Either way the server has the new shape before the call returns: a panel that still let clicks
// through after the agent gave the pointer back would lose the user's clicks.
Status GtkPanelWindow::set_ignore_cursor_events(bool ignore) {
  require_main_thread();
  if (ignore) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, nothing);
    cairo_region_destroy(nothing);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
  gdk_display_sync(gtk_widget_get_display(window_));
  return {};
}

std::optional<std::uint64_t> GtkPanelWindow::x11_window_id() const {
  require_main_thread();
  GdkWindow* window = gtk_widget_get_window(window_);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return GDK_WINDOW_XID(window);
}

Status GtkPanelWindow::start_dragging() {
  require_main_thread();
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

std::optional<DroppedFiles> GtkPanelWindow::take_dropped_files() {
  require_main_thread();
  return drops_.take();
}

void GtkPanelWindow::on_window_event(std::function<void(const WindowEvent&)> listener) {
  require_main_thread();
  listeners_.push_back(std::move(listener));
}

void GtkPanelWindow::notify(WindowEventKind kind, std::optional<PhysicalPosition> position) {
  const WindowEvent event{kind, position};
  for (auto& listener : listeners_) listener(event);
}

gboolean GtkPanelWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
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

gboolean GtkPanelWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkPanelWindow*>(self)->notify(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkPanelWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkPanelWindow*>(self)->notify(WindowEventKind::Unfocused);
  return FALSE;
}

void GtkPanelWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  static_cast<GtkPanelWindow*>(self)->notify(WindowEventKind::ScaleFactorChanged);
}

// GTK will not shrink a window that it sizes itself below the web view's last size, so the window
// stays resizable for GTK and a fixed size is pinned with equal minimum and maximum hints.
void GtkPanelWindow::apply_size_hints() {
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

}  // namespace dorv::shell
