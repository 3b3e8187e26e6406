/*
 * Carries messages between web pages and the program, and manages the program's start and end. A
 * page's text is parsed into a command, given a call object that holds the way back, and sent
 * either to a built-in behind a capability check or to the program's own handler; the answer is
 * posted to the back-end's loop. Events travel the other way, to the handler ids a window's page
 * has registered. The builder collects the steps, creates the App and then its windows, after
 * which the loop runs the set-up step. At the end, answers are cut off first and running command
 * tasks are waited for second.
 */
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/message_json.h"
#include "common/quoted_name.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "shell/backend.h"
#include "shell/builtin_call.h"
#include "shell/builtins.h"

namespace dorv::shell {

std::string command_not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", quoted_name(command));
}

std::string state_not_managed_message(std::string_view argument, std::string_view command) {
  return fmt::format("The state for argument `{}` of command `{}` is not managed by the application", argument,
                     command);
}

// Accepts ASCII letters, digits and the four marks - / : _ and nothing else, so "dorv-route"
// passes while "a.b", "a b" and the empty name fail.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Once closed, an answer handed to it is dropped; closing waits for a hand-over already under way,
// so nothing reaches the back-end once the App has begun to go.
struct App::AnswerRoute {
  std::mutex mutex;
  Backend* backend = nullptr;

  // The back-end is called with the mutex held, which is what makes close() wait. Its post must
  // therefore only queue the task: one that ran the task in place would lock this mutex again as
  // soon as the task gave another answer.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (backend) backend->post(std::move(task));
  }
  void close() {
    std::lock_guard lock(mutex);
    backend = nullptr;
  }
};

App::App(AppContext context, std::unique_ptr<Backend> backend, CommandHandler handler, SetupStep setup,
         ShortcutHandler shortcut_handler, QuitStep quit)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      answers_(std::make_shared<AnswerRoute>()),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      shortcut_handler_(std::move(shortcut_handler)),
      quit_(std::move(quit)) {
  // A borrowed pointer: the destructor clears it before backend_ goes, while calls may keep the
  // route itself alive longer.
  answers_->backend = backend_.get();
}

// First, before any member goes: a command still running answers into nothing, and no command task
// starts reading the App any more. Those that read it already keep it whole until they return. One
// that has not returned within the grace (a network call waits out its own time-out) still holds
// what it reads: the process ends here, with the loop's code, and nothing is freed under it. What
// such an end leaves half-written is what a killed process leaves, and start-up clears that.
App::~App() {
  answers_->close();
  if (tasks_->close(kTaskGrace)) return;
  std::fputs("Dorv: a command was still running as the program ended\n", stderr);
  // _Exit runs no destructors or exit handlers and need not flush the C streams, so what they
  // still buffer is written out here.
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

AssetResponse App::serve(std::string_view request_path) const {
  AssetResponse response = serve_asset(context_, request_path);
  if (response.status == 200 && response.content_type == "text/html") {
    // Filters change the body in place, so each one sees what the earlier ones left. The content
    // type must be exactly "text/html"; error answers and other assets pass unchanged.
    for (const PageFilter& filter : page_filters_) filter(response.path, response.body);
  }
  return response;
}

int App::run() {
  // The code is kept in the member as well as returned, because the destructor needs it if a task
  // outlasts the grace. A missing set-up step counts as success; a failed one ends the loop from
  // inside with code 1.
  exit_code_ = backend_->run([this] {
    if (!setup_) return;
    Status done = setup_(*this);
    if (!done) {
      std::fprintf(stderr, "Dorv: set-up failed: %s\n", done.error().c_str());
      std::fflush(stderr);
      backend_->quit(1);
    }
  });
  return exit_code_;
}

void App::exit(int code) { backend_->quit(code); }

void App::request_quit() {
  // A second signal while the first one's quit runs changes nothing: the quit ends the loop once.
  if (std::exchange(quitting_, true)) return;
  if (quit_) {
    quit_(*this);
  } else {
    exit(0);
  }
}

void App::post_to_main(std::function<void()> task) { backend_->post(std::move(task)); }

Result<std::filesystem::path> App::app_data_dir() const {
  // A folder given to the builder wins and needs neither the environment nor an identifier.
  if (app_data_dir_) return *app_data_dir_;
  const auto base = user_data_folder();
  if (!base) return failure("Cannot resolve the application data folder: neither XDG_DATA_HOME nor HOME is set");
  // Joining an empty identifier would give the user's shared data folder itself, so it is refused.
  // Nothing is created on disk here; only the path is worked out.
  if (context_.package.identifier.empty()) {
    return failure("Cannot resolve the application data folder: the application has no identifier");
  }
  return *base / context_.package.identifier;
}

std::shared_ptr<Window> App::window(std::string_view label) const { return backend_->window(label); }

std::vector<std::shared_ptr<Window>> App::windows() const { return backend_->windows(); }

std::shared_ptr<Window> App::window_of(const WebviewRef& webview) const {
  if (webview.label.empty()) return nullptr;
  return backend_->window(webview.label);
}

ShortcutService& App::shortcuts() { return backend_->shortcuts(); }

void App::shortcut_event(const Shortcut& shortcut, ShortcutState state) {
  if (shortcut_handler_) shortcut_handler_(*this, shortcut, state);
}

Status App::emit(std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return failure(fmt::format("Invalid event name: {}", event));
  // Success means the name was valid, not that a page was listening: windows without a handler for
  // the event are passed over.
  for (const auto& window : backend_->windows()) deliver_event(window->label(), event, payload);
  return {};
}

Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return failure(fmt::format("Invalid event name: {}", event));
  if (!backend_->window(label)) return failure(fmt::format("No window labelled \"{}\"", label));
  deliver_event(std::string(label), event, payload);
  return {};
}

void App::deliver_event(const std::string& label, std::string_view event, const Json& payload) {
  std::vector<std::int64_t> ids;
  {
    // The ids are copied under the lock and the lock is released before posting. The set is fixed
    // at this moment: a handler registered afterwards misses this event, and one removed before
    // the task runs is still in the list.
    std::lock_guard lock(listeners_mutex_);
    auto window = listeners_.find(label);
    if (window == listeners_.end()) return;
    auto handlers = window->second.find(std::string(event));
    if (handlers == window->second.end() || handlers->second.empty()) return;
    ids = handlers->second;
  }
  // The task owns copies of the label, name and payload, since the caller's view and references
  // may be gone by the time the main loop runs it.
  backend_->post([this, label, name = std::string(event), ids = std::move(ids), payload] {
    backend_->deliver_event(label, name, ids, payload);
  });
}

namespace {

// Reads the bridge's message: {"cmd": name, "args": value} or {"cmd": name, "bytes": base64}.
Result<InvokeMessage> read_page_message(std::string_view text, const std::string& label) {
  auto parsed = parse_message_json(text);
  // A refusal for another reason keeps its own message; text that is not JSON shares the message
  // for JSON that is not an object.
  if (!parsed && parsed.error().reason != MessageRefusal::Reason::NotJson) {
    return failure(refusal_message(parsed.error()));
  }
  if (!parsed || !parsed->is_object()) return failure("Malformed command message: not a JSON object");
  auto command = parsed->find("cmd");
  if (command == parsed->end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
    return failure("Malformed command message: no command name");
  }
  InvokeMessage message;
  message.command = command->get<std::string>();
  message.webview.label = label;
  // Bytes win when both fields are present. {"cmd":"x","bytes":"AQI="} gives the two bytes 1 and
  // 2, {"cmd":"x","args":[1]} keeps the array as it is, and {"cmd":"x"} gets an empty object.
  if (auto bytes = parsed->find("bytes"); bytes != parsed->end()) {
    if (!bytes->is_string()) return failure("Malformed command message: bytes must be Base64 text");
    auto decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return failure("Malformed command message: bytes must be Base64 text");
    message.body = std::move(*decoded);
  } else if (auto args = parsed->find("args"); args != parsed->end()) {
    message.body = std::move(*args);
  } else {
    message.body = Json::object();
  }
  return message;
}

// The call's arguments when they are an object.
const Json* args_object(const InvokeMessage& message) {
  const Json* body = std::get_if<Json>(&message.body);
  return body && body->is_object() ? body : nullptr;
}

}  // namespace

std::shared_ptr<detail::CallState> App::new_call(CallStateDeliver deliver) {
  // The closure holds the shared route and not the App, so a worker can still answer after the App
  // is gone; the answer is then simply dropped.
  return std::make_shared<detail::CallState>(
      [route = answers_, deliver = std::move(deliver)](bool ok, Json value) mutable {
        route->post([deliver, ok, value = std::move(value)] { deliver(ok, value); });
      });
}

void App::handle_page_message(const std::string& window_label, bool origin_ok, std::string_view text,
                              CallStateDeliver deliver) {
  // The call is made before any test, so refusals travel the same posted route as real answers.
  // The origin is tested before the text is parsed.
  auto call = new_call(std::move(deliver));
  if (!origin_ok) {
    call->reject(Json("Commands are accepted only from the application's own pages."));
    return;
  }
  auto message = read_page_message(text, window_label);
  if (!message) {
    call->reject(Json(message.error()));
    return;
  }
  dispatch(std::move(*message), std::move(call));
}

void App::invoke(InvokeMessage message, CallStateDeliver deliver) {
  auto call = new_call(std::move(deliver));
  dispatch(std::move(message), std::move(call));
}

void App::dispatch(InvokeMessage message, std::shared_ptr<detail::CallState> call) {
  // The prefix is reserved: a name that starts with it never reaches the program's handler, even
  // when no such built-in exists.
  if (message.command.starts_with(kBuiltinPrefix)) {
    Responder responder(call);
    handle_builtin(message, responder);
    return;
  }
  if (!handler_) {
    call->reject(Json(command_not_found_message(message.command)));
    return;
  }
  // Copied because the message is moved into the invocation, and the failure texts below still
  // need the name.
  const std::string command = message.command;
  call->begin_dispatch();
  bool recognised = false;
  try {
    recognised = handler_(*this, Invocation{std::move(message), Responder(call), {}});
  } catch (...) {
    // The command boundary turns every failure into a value; an escaped exception answers too.
    call->end_dispatch();
    call->reject(Json(fmt::format("Command {} failed unexpectedly", quoted_name(command))));
    return;
  }
  const bool dropped = call->end_dispatch();
  // Tested before the dropped responder, because a handler that does not know the command may also
  // let its responder go unanswered; the page should then hear that the command was not found.
  if (!recognised) {
    call->reject(Json(command_not_found_message(command)));
  } else if (dropped) {
    call->reject(Json(kDroppedResponderMessage));
  }
}

bool App::handle_builtin(const InvokeMessage& message, Responder& responder) {
  const BuiltinCommand* builtin = find_builtin(message.command);
  if (!builtin) return responder.reject(command_not_found_message(message.command));
  const std::string& label = message.webview.label;
  // Calls from no window (test code) have no capability to check against and get no built-ins.
  if (label.empty() || !builtin_allowed(context_.security, label, PageContent::Local, *builtin)) {
    return responder.reject(builtin_refused_message(message.command, label));
  }
  // The built-in works directly on the App's listener table and must take the mutex passed with
  // it. Arguments that are bytes or not an object arrive as a null pointer, and the window stays
  // null except for the "window" facility.
  BuiltinCall call{*this, label, args_object(message), nullptr, listeners_mutex_, listeners_, ready_listener_};
  if (builtin->facility == "window") {
    call.window = window_of(message.webview);
    if (!call.window) return responder.reject("The calling web view is not a window of the application");
  }
  Result<Json> answer = builtin->handler(call);
  return answer ? responder.resolve(std::move(*answer)) : responder.reject(answer.error());
}

Builder& Builder::global_shortcut(ShortcutHandler handler) {
  shortcut_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::quit(QuitStep step) {
  quit_ = std::move(step);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::app_data_dir(std::filesystem::path folder) {
  app_data_dir_ = std::move(folder);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context, std::unique_ptr<Backend> backend) {
  if (!backend) return failure("No shell back-end was given");
  // The steps are moved out, so a Builder serves for one build. The constructor is private to its
  // friend, hence the plain new.
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend), std::move(handler_), std::move(setup_),
                                   std::move(shortcut_handler_), std::move(quit_)));
  // Set before the windows are created, so that anything asking for the folder from then on gets
  // the override. If creating them fails, the error is returned and the App is destroyed with its
  // back-end.
  app->app_data_dir_ = std::move(app_data_dir_);
  TRY(app->backend_->create_windows(*app));
  return app;
}

}  // namespace dorv::shell
