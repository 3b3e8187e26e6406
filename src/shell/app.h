#pragma once
// The web-view application shell the system is written against: an application builder, managed
// state, windows, the command channel with its responder, events to the page, built-in commands
// behind a capability check, a path resolver and a global-shortcut service.
#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/asset_serving.h"
#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/task_gate.h"

namespace dorv::shell {

class App;
class Backend;

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct Rect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  std::string name;
  Rect bounds;     // physical pixels
  Rect work_area;  // physical pixels, without panels and docks
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Shown and Hidden: the window came to be seen, or nobody can see it any more (unmapped, as on
// another workspace, minimised, fully covered, or its screen off).
enum class WindowEventKind { Moved, Resized, ScaleFactorChanged, Focused, Unfocused, Destroyed, Shown, Hidden };
struct WindowEvent {
  WindowEventKind kind;
  std::optional<PhysicalPosition> position;  // Moved: the window's new outer position
};

// What another program (a file manager) dropped on a window: the local files it named, in the drop's
// order, how many of its entries named no local file, and when it came.
struct DroppedFiles {
  std::vector<std::filesystem::path> files;
  std::size_t others = 0;
  std::chrono::steady_clock::time_point at;
};

// What a window shows where its page has drawn nothing yet: one colour in the page's own outline, a
// rectangle whose lower corners are rounded by `lower_corner_radius` (outside them it stays clear).
struct Backdrop {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  double lower_corner_radius = 0;
};

// A window of the application. Operations run on the main thread; each query or change may fail
// with the shell's error.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  // The top-left corner of the client area on the desktop, physical pixels.
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_visible() const = 0;
  virtual std::string title() const = 0;
  // Nothing when the window is on no monitor.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  // Pointer position relative to the desktop, physical pixels; nothing when it cannot be read.
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
  virtual Status set_size(LogicalSize size) = 0;
  // Nothing clears the limit.
  virtual Status set_min_size(std::optional<LogicalSize> size) = 0;
  virtual Status set_max_size(std::optional<LogicalSize> size) = 0;
  virtual Status set_resizable(bool resizable) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status start_dragging() = 0;
  // Takes the window off the screen (returns once the display server has it) and puts it back.
  virtual Status hide() = 0;
  virtual Status show() = 0;
  // Lets pointer input through to whatever lies below the window, or takes it again.
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // The window's X11 window id; nothing while it has none (not realised, or not on X11).
  virtual std::optional<std::uint64_t> x11_window_id() const = 0;
  // Listeners are called on the main thread; they live as long as the window.
  virtual void on_window_event(std::function<void(const WindowEvent&)> listener) = 0;
  // The latest drop from another program, handed over once; nothing when none came since the last
  // call, or where the window takes no such drops.
  virtual std::optional<DroppedFiles> take_dropped_files() { return std::nullopt; }
  // Paints `backdrop` under the page, or nothing. A window that draws no pixels of its own ignores it.
  virtual Status set_backdrop(std::optional<Backdrop>) { return {}; }
  // How many key presses and releases from the display the window has handed its page since the
  // page last loaded; nothing is counted where no display gives keys.
  virtual std::uint64_t keys_given() const { return 0; }
  // Whether anybody can see the window now (see WindowEventKind::Hidden); a back-end that cannot
  // tell answers whether it is shown.
  virtual bool on_screen() const { return is_visible(); }
};

struct Shortcut {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // the physical key, "Q"
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};
enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  // Fails when the shortcut cannot be grabbed, for example because another program holds it.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

// Command handler: gets every call that is not a built-in; answers true when it recognised the
// command. For false the shell answers with its own not-found failure naming the command.
using CommandHandler = std::function<bool(App&, Invocation&&)>;
using SetupStep = std::function<Status(App&)>;
using QuitStep = std::function<void(App&)>;

// Text of the shell's own failures. The name is quoted short (common/quoted_name.h): a page can
// send a command name of any length.
std::string command_not_found_message(std::string_view command);
std::string state_not_managed_message(std::string_view argument, std::string_view command);

bool is_valid_event_name(std::string_view name);

inline constexpr const char* kShellVersion = "1.0.0";

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }

  // Runs the event loop on the calling (main) thread; the set-up step runs once when the loop is
  // ready. Returns the exit code that was asked for (a failed set-up step ends with code 1).
  int run();
  // Asks the loop to end with `code`. Safe from any thread.
  void exit(int code);
  // What the back-end calls on the main thread when the program is asked to end from outside
  // (SIGTERM, SIGINT, SIGHUP, the display gone): the builder's quit step, once however often it is
  // asked, or the loop ends with code 0 when there is none.
  void request_quit();
  // Runs `task` on the main thread. Safe from any thread.
  void post_to_main(std::function<void()> task);

  // Managed state: one value per type, registered once.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return managed_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto found = managed_.find(std::type_index(typeid(T)));
    if (found == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // Application-data folder: $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
  Result<std::filesystem::path> app_data_dir() const;

  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // The window of a calling web view; nothing when the web view is no window of the application.
  std::shared_ptr<Window> window_of(const WebviewRef& webview) const;

  // Events: to every window, or to one window by label. Safe from any thread.
  Status emit(std::string_view event, const Json& payload);
  Status emit_to(std::string_view label, std::string_view event, const Json& payload);

  ShortcutService& shortcuts();

  // Entry point of the back-ends: a raw message from a page. `text` is the bridge's JSON
  // ({"cmd": name, "args": value} or {"cmd": name, "bytes": base64}); `origin_ok` says whether the
  // page was the app's own content in the main frame. `deliver` carries the answer back and is
  // called exactly once, on the main thread.
  void handle_page_message(const std::string& window_label, bool origin_ok, std::string_view text,
                           CallStateDeliver deliver);
  // The same path for already-parsed calls (test code, the command harness).
  void invoke(InvokeMessage message, CallStateDeliver deliver);

  // Serves an embedded asset as the back-ends do (asset_serving.h), an HTML page passed through the
  // page filter when one is set. Called on the main thread.
  AssetResponse serve(std::string_view request_path) const;
  // Lets the program change an HTML page as it is served: called with the page's key and body.
  // Filters are added while the program is set up, and run in the order they were added.
  using PageFilter = std::function<void(std::string_view path, std::vector<std::uint8_t>& body)>;
  void filter_pages(PageFilter filter) { page_filters_.push_back(std::move(filter)); }

  // Called on the main thread when a page says it is rendered and ready.
  void on_page_ready(std::function<void(const std::string& label)> listener) { ready_listener_ = std::move(listener); }

  // Called by the back-end on the main thread for every event of a registered shortcut.
  void shortcut_event(const Shortcut& shortcut, ShortcutState state);

  Backend& backend() { return *backend_; }

  // What a command task passes before it reads the App, and holds until it no longer does. It is
  // taken on the main thread while the App lives; the task may start after the App is gone.
  const std::shared_ptr<TaskGate>& task_gate() const { return tasks_; }

  // How long the App's end waits for command tasks that still run.
  static constexpr std::chrono::seconds kTaskGrace{3};

 private:
  friend class Builder;
  App(AppContext context, std::unique_ptr<Backend> backend, CommandHandler handler, SetupStep setup,
      ShortcutHandler shortcut_handler, QuitStep quit);
  void dispatch(InvokeMessage message, std::shared_ptr<detail::CallState> call);
  bool handle_builtin(const InvokeMessage& message, Responder& responder);
  void deliver_event(const std::string& label, std::string_view event, const Json& payload);
  std::shared_ptr<detail::CallState> new_call(CallStateDeliver deliver);

  // The way calls' answers reach the main loop. Calls hold it, not the App: a command on a worker
  // may finish after the program began to end and the App is gone.
  struct AnswerRoute;

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<AnswerRoute> answers_;
  std::shared_ptr<TaskGate> tasks_ = std::make_shared<TaskGate>();
  // The code the loop ended with. An App that never ran its loop (a test, a tool) ends as failed
  // when a task outlasts it.
  int exit_code_ = 1;
  CommandHandler handler_;
  SetupStep setup_;
  ShortcutHandler shortcut_handler_;
  QuitStep quit_;
  bool quitting_ = false;  // main thread only
  std::function<void(const std::string&)> ready_listener_;
  std::vector<PageFilter> page_filters_;
  std::optional<std::filesystem::path> app_data_dir_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;

  // Event listeners registered by each window's page: label → event → handler ids.
  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::map<std::string, std::vector<std::int64_t>>, std::less<>> listeners_;
};

class Builder {
 public:
  Builder& global_shortcut(ShortcutHandler handler);
  Builder& setup(SetupStep step);
  // How the program ends when it is asked to from outside (App::request_quit).
  Builder& quit(QuitStep step);
  Builder& invoke_handler(CommandHandler handler);
  // Puts the application-data folder somewhere else (the command harness and tests).
  Builder& app_data_dir(std::filesystem::path folder);
  // Builds the application and creates its windows. The back-end is given for tests and tools.
  Result<std::unique_ptr<App>> build(AppContext context, std::unique_ptr<Backend> backend);

 private:
  ShortcutHandler shortcut_handler_;
  SetupStep setup_;
  QuitStep quit_;
  CommandHandler handler_;
  std::optional<std::filesystem::path> app_data_dir_;
};

}  // namespace dorv::shell
