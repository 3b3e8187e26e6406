#pragma once
// A window of the headless back-end: a plain record with the controls a test needs to play the
// desktop (monitors, scale, the pointer, a user's move, an operation that fails).
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"

namespace dorv::shell {

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(const WindowConfig& config);

  const std::string& label() const override { return label_; }
  Result<double> scale_factor() const override;
  PhysicalSize inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalPosition> inner_position() const override;
  bool is_decorated() const override { return decorated_; }
  bool is_resizable() const override;
  bool is_visible() const override { return visible_; }
  std::string title() const override { return title_; }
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
  std::optional<std::uint64_t> x11_window_id() const override { return std::nullopt; }
  void on_window_event(std::function<void(const WindowEvent&)> listener) override;

  // Test controls.
  void set_monitors(std::vector<Monitor> monitors);  // the first is the primary
  // The monitor the window reports as its own; by default the one holding its top-left corner.
  void set_current_monitor(std::optional<std::optional<Monitor>> monitor);
  void set_scale_factor(double scale);
  void set_cursor(std::optional<PhysicalPosition> position);
  // Makes an operation fail with the shell's error: "scale_factor", "outer_size", "outer_position",
  // "inner_position", "current_monitor", "primary_monitor", "set_size", "set_min_size",
  // "set_max_size", "set_resizable", "set_position", "set_always_on_top", "hide", "show",
  // "set_ignore_cursor_events".
  void fail(const std::string& operation, bool failing = true);
  // Moves the window as the user would, reporting the move to the listeners.
  void user_move(PhysicalPosition position);
  void fire(const WindowEvent& event);
  // Called after every hide (false) and show (true) that succeeds, on the calling thread: a test
  // lets a real window of its own stand in for this one on the display.
  void on_visibility(std::function<void(bool visible)> listener);
  bool always_on_top() const;
  std::optional<LogicalSize> min_size() const;
  std::optional<LogicalSize> max_size() const;
  LogicalSize logical_size() const;
  int drag_count() const;
  int move_count() const;
  bool ignores_cursor_events() const;

 private:
  Status check(const char* operation) const;
  Status set_visible(bool visible, const char* operation);

  mutable std::mutex mutex_;
  std::string label_;
  std::string title_;
  bool decorated_;
  bool resizable_;
  bool visible_;
  double scale_ = 1.0;
  LogicalSize logical_size_;
  PhysicalPosition position_;
  std::optional<LogicalSize> min_size_;
  std::optional<LogicalSize> max_size_;
  bool on_top_ = false;
  bool ignores_cursor_events_ = false;
  int drags_ = 0;
  int moves_ = 0;
  std::vector<Monitor> monitors_;
  std::optional<std::optional<Monitor>> current_override_;
  std::set<std::string> failing_;
  std::optional<PhysicalPosition> cursor_;
  std::vector<std::function<void(const WindowEvent&)>> listeners_;
  std::function<void(bool)> visibility_listener_;
};

}  // namespace dorv::shell
