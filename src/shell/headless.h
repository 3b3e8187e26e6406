#pragma once
// An in-process back-end with no display: windows are plain records, events and answers are
// recorded, and the main loop is a task queue. Used by unit tests and the command harness.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/backend.h"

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
  bool always_on_top() const;
  std::optional<LogicalSize> min_size() const;
  std::optional<LogicalSize> max_size() const;
  LogicalSize logical_size() const;
  int drag_count() const;
  int move_count() const;
  bool ignores_cursor_events() const;

 private:
  Status check(const char* operation) const;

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
};

class HeadlessShortcuts final : public ShortcutService {
 public:
  Status register_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;
  // Test control: make the next registrations fail as if another program held the shortcut.
  void set_held_by_other_program(bool held);

 private:
  mutable std::mutex mutex_;
  bool held_ = false;
  std::vector<Shortcut> registered_;
};

class HeadlessBackend final : public Backend {
 public:
  struct DeliveredEvent {
    std::string label;
    std::string event;
    std::vector<std::int64_t> handler_ids;
    Json payload;
  };

  HeadlessBackend();
  ~HeadlessBackend() override;

  Status create_windows(App& app) override;
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;
  // Ends the loop with `code` once no task is left in its queue.
  void quit_when_idle(int code);
  void post(std::function<void()> task) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  void deliver_event(const std::string& label, std::string_view event,
                     const std::vector<std::int64_t>& handler_ids, const Json& payload) override;
  ShortcutService& shortcuts() override { return shortcuts_; }

  // Test controls.
  HeadlessShortcuts& headless_shortcuts() { return shortcuts_; }
  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label) const;
  // Runs the queued main-thread tasks on the calling thread; returns how many ran.
  std::size_t run_pending();
  // Runs queued tasks until `done` holds or the deadline passes; false on time-out.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline);
  std::vector<DeliveredEvent> delivered_events() const;
  void on_event(std::function<void(const DeliveredEvent&)> observer);
  // Delivers a shortcut event as the global-shortcut service would.
  void press_shortcut(const Shortcut& shortcut, ShortcutState state);
  std::optional<int> exit_code() const;

 private:
  App* app_ = nullptr;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  HeadlessShortcuts shortcuts_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  std::optional<int> idle_exit_code_;
  std::vector<DeliveredEvent> events_;
  std::function<void(const DeliveredEvent&)> observer_;
};

}  // namespace dorv::shell
