/*
 * Keeps a desktop window as plain state, with one mutex around what changes. Operations that can
 * be told to fail ask check first, so a refused one changes nothing and notifies nobody. Those
 * that notify change the state under the mutex, release it, and then call copies of the listeners,
 * which may therefore call back into the window. Size is stored in logical units and multiplied by
 * the scale on each read, while position is stored in physical pixels.
 */
#include "shell/headless/headless_window.h"

#include <cmath>

namespace dorv::shell {

// The configured position is rounded to whole pixels, halves away from zero: 10.5 becomes 11 and
// -10.5 becomes -11. The window starts with a single 1920 by 1080 monitor at scale 1.
HeadlessWindow::HeadlessWindow(const WindowConfig& config)
    : label_(config.label),
      title_(config.title),
      decorated_(config.decorations),
      resizable_(config.resizable),
      visible_(config.visible),
      logical_size_{config.width, config.height},
      position_{static_cast<std::int64_t>(std::llround(config.x)), static_cast<std::int64_t>(std::llround(config.y))},
      on_top_(config.always_on_top),
      monitors_{Monitor{"headless-0", Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1080}}, 1.0}} {
  // One positive minimum is enough to set the pair, and the other is kept as given: 300 and 0 give
  // a minimum of 300 by 0. With neither, min_size_ stays empty.
  if (config.min_width > 0 || config.min_height > 0) min_size_ = LogicalSize{config.min_width, config.min_height};
}

// The caller must hold mutex_, since failing_ is read here without locking.
Status HeadlessWindow::check(const char* operation) const {
  if (failing_.contains(operation)) return failure(std::string("The window refused ") + operation);
  return {};
}

Result<double> HeadlessWindow::scale_factor() const {
  std::lock_guard lock(mutex_);
  TRY(check("scale_factor"));
  return scale_;
}

PhysicalSize HeadlessWindow::inner_size() const {
  std::lock_guard lock(mutex_);
  // Rounded to the nearest pixel: a width of 333 at scale 1.5 is 499.5 and gives 500.
  return {static_cast<std::int64_t>(std::llround(logical_size_.width * scale_)),
          static_cast<std::int64_t>(std::llround(logical_size_.height * scale_))};
}

Result<PhysicalSize> HeadlessWindow::outer_size() const {
  // The lock ends with the lambda because inner_size takes the same non-recursive mutex. With no
  // frame, the outer size equals the inner one.
  TRY([&] {
    std::lock_guard lock(mutex_);
    return check("outer_size");
  }());
  return inner_size();
}

Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  TRY(check("outer_position"));
  return position_;
}

Result<PhysicalPosition> HeadlessWindow::inner_position() const {
  std::lock_guard lock(mutex_);
  TRY(check("inner_position"));
  return position_;  // no frame: the client area starts at the window's corner
}

bool HeadlessWindow::is_resizable() const {
  std::lock_guard lock(mutex_);
  return resizable_;
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  std::lock_guard lock(mutex_);
  TRY(check("current_monitor"));
  // The outer optional says whether an override is set; the inner one may be empty, which reports
  // that the window is on no monitor.
  if (current_override_) return *current_override_;
  for (const Monitor& monitor : monitors_) {
    const Rect& b = monitor.bounds;
    // The right and bottom edges are excluded, so monitors side by side do not both match: one at
    // x 0 with width 1920 holds 0 to 1919, and 1920 belongs to its neighbour. Where monitors
    // overlap, the first in the list wins.
    if (position_.x >= b.position.x && position_.x < b.position.x + b.size.width && position_.y >= b.position.y &&
        position_.y < b.position.y + b.size.height) {
      return std::optional<Monitor>(monitor);
    }
  }
  // A corner outside every monitor is a successful answer with no monitor, not a failure.
  return std::optional<Monitor>();
}

Result<std::optional<Monitor>> HeadlessWindow::primary_monitor() const {
  std::lock_guard lock(mutex_);
  TRY(check("primary_monitor"));
  // front() on an empty vector is undefined, so an empty list is answered first.
  if (monitors_.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_.front());
}

std::vector<Monitor> HeadlessWindow::available_monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<PhysicalPosition> HeadlessWindow::cursor_position() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

Status HeadlessWindow::set_size(LogicalSize size) {
  {
    std::lock_guard lock(mutex_);
    TRY(check("set_size"));
    // Stored as given; the minimum and maximum sizes are recorded but not applied here.
    logical_size_ = size;
  }
  // The event carries no size, so a listener reads it from the window, which already holds the new
  // one.
  fire({WindowEventKind::Resized, std::nullopt});
  return {};
}

Status HeadlessWindow::set_min_size(std::optional<LogicalSize> size) {
  std::lock_guard lock(mutex_);
  TRY(check("set_min_size"));
  // An empty optional removes the limit.
  min_size_ = size;
  return {};
}

Status HeadlessWindow::set_max_size(std::optional<LogicalSize> size) {
  std::lock_guard lock(mutex_);
  TRY(check("set_max_size"));
  max_size_ = size;
  return {};
}

Status HeadlessWindow::set_resizable(bool resizable) {
  std::lock_guard lock(mutex_);
  TRY(check("set_resizable"));
  resizable_ = resizable;
  return {};
}

Status HeadlessWindow::set_position(PhysicalPosition position) {
  {
    std::lock_guard lock(mutex_);
    TRY(check("set_position"));
    position_ = position;
    // Counts moves made by the program only; user_move leaves this number alone.
    ++moves_;
  }
  fire({WindowEventKind::Moved, position});
  return {};
}

// Does not ask check, so a window told to fail "set_position" can still be moved by the user.
void HeadlessWindow::user_move(PhysicalPosition position) {
  {
    std::lock_guard lock(mutex_);
    position_ = position;
  }
  fire({WindowEventKind::Moved, position});
}

Status HeadlessWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(mutex_);
  TRY(check("set_always_on_top"));
  on_top_ = on_top;
  return {};
}

Status HeadlessWindow::start_dragging() {
  std::lock_guard lock(mutex_);
  // Only the request is counted: the position stays put, and user_move plays the drag itself.
  ++drags_;
  return {};
}

void HeadlessWindow::on_window_event(std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void HeadlessWindow::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessWindow::set_current_monitor(std::optional<std::optional<Monitor>> monitor) {
  std::lock_guard lock(mutex_);
  current_override_ = std::move(monitor);
}

void HeadlessWindow::set_scale_factor(double scale) {
  {
    std::lock_guard lock(mutex_);
    scale_ = scale;
  }
  // The logical size is kept, so the physical one follows the scale: 800 by 600 going from scale 1
  // to 2 reads as 1600 by 1200. No Resized event is fired for that.
  fire({WindowEventKind::ScaleFactorChanged, std::nullopt});
}

void HeadlessWindow::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

void HeadlessWindow::fail(const std::string& operation, bool failing) {
  std::lock_guard lock(mutex_);
  // Names form a set, so one call with false undoes any number of earlier calls for that
  // operation.
  if (failing) {
    failing_.insert(operation);
  } else {
    failing_.erase(operation);
  }
}

void HeadlessWindow::fire(const WindowEvent& event) {
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    // With a copy, a listener may add another during the call; the new one hears from the next
    // event on.
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(event);
}

bool HeadlessWindow::always_on_top() const {
  std::lock_guard lock(mutex_);
  return on_top_;
}

std::optional<LogicalSize> HeadlessWindow::min_size() const {
  std::lock_guard lock(mutex_);
  return min_size_;
}

std::optional<LogicalSize> HeadlessWindow::max_size() const {
  std::lock_guard lock(mutex_);
  return max_size_;
}

LogicalSize HeadlessWindow::logical_size() const {
  std::lock_guard lock(mutex_);
  return logical_size_;
}

int HeadlessWindow::drag_count() const {
  std::lock_guard lock(mutex_);
  return drags_;
}

int HeadlessWindow::move_count() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

Status HeadlessWindow::hide() { return set_visible(false, "hide"); }

Status HeadlessWindow::show() { return set_visible(true, "show"); }

// The operation name reaches check, so hide and show can be made to fail separately.
Status HeadlessWindow::set_visible(bool visible, const char* operation) {
  std::function<void(bool)> listener;
  {
    std::lock_guard lock(mutex_);
    TRY(check(operation));
    visible_ = visible;
    listener = visibility_listener_;
  }
  // Called even when the window was already in the requested state, and after the mutex is
  // released so the listener can query the window.
  if (listener) listener(visible);
  return {};
}

void HeadlessWindow::on_visibility(std::function<void(bool visible)> listener) {
  std::lock_guard lock(mutex_);
  visibility_listener_ = std::move(listener);
}

Status HeadlessWindow::set_ignore_cursor_events(bool ignore) {
  std::lock_guard lock(mutex_);
  TRY(check("set_ignore_cursor_events"));
  ignores_cursor_events_ = ignore;
  return {};
}

bool HeadlessWindow::ignores_cursor_events() const {
  std::lock_guard lock(mutex_);
  return ignores_cursor_events_;
}

}  // namespace dorv::shell
