#pragma once
// A window of the WebKitGTK back-end: a GTK top-level holding one web view.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/webkit/drop_watch.h"
#include "shell/webkit/screen_watch.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {

class GtkPanelWindow final : public Window {
 public:
  // `screen` tells whether the screen is dark; it must last until release_toolkit().
  GtkPanelWindow(const WindowConfig& config, GtkWidget* window, GtkWidget* view, ScreenWatch& screen);
  ~GtkPanelWindow() override;
  GtkPanelWindow(const GtkPanelWindow&) = delete;
  GtkPanelWindow& operator=(const GtkPanelWindow&) = delete;

  const std::string& label() const override { return label_; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_); }

  Result<double> scale_factor() const override;
  PhysicalSize inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  bool is_decorated() const override;
  bool is_resizable() const override { return resizable_; }
  bool is_visible() const override;
  std::string title() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  std::vector<Monitor> available_monitors() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  Status set_size(LogicalSize size) override;
  Status set_min_size(std::optional<LogicalSize> size) override;
  Status set_max_size(std::optional<LogicalSize> size) override;
  Status set_resizable(bool resizable) override;
  Status set_position(PhysicalPosition position) override;
  Status set_always_on_top(bool on_top) override;
  Status start_dragging() override;
  Status hide() override;
  Status show() override;
  Status set_ignore_cursor_events(bool ignore) override;
  std::optional<std::uint64_t> x11_window_id() const override;
  void on_window_event(std::function<void(const WindowEvent&)> listener) override;
  std::optional<DroppedFiles> take_dropped_files() override;
  std::uint64_t keys_given() const override;
  bool on_screen() const override;

  // Lets go of what the window holds of GTK and of the screen's watch, before the back-end destroys
  // the widget.
  void release_toolkit();
  // The screen came to be dark (its screen saver running, its monitor off) or lit again.
  void screen_changed(bool dark);
  Status set_backdrop(std::optional<Backdrop> backdrop) override;

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cairo, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_page_keys(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  // Tells the listeners when the window comes to be seen or stops being seen.
  void tell_on_screen();
  bool would_be_seen() const;
  void fill_exposed_areas();

  void notify(WindowEventKind kind, std::optional<PhysicalPosition> position = std::nullopt);
  void apply_size_hints();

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
  DropWatch drops_;
  std::optional<Backdrop> backdrop_;
  ScreenWatch* screen_;
  // What the display said of the window: mapped, wholly covered by other windows, minimised or
  // withdrawn; whether its screen is dark; and what the listeners were last told (a window starts
  // unmapped).
  struct Seen {
    bool mapped = false;
    bool covered = false;
    bool put_away = false;
    bool dark_screen = false;
    bool told = false;
  } seen_;
};

}  // namespace dorv::shell
