/*
 * Implements the commands that a page can call on the shell itself, as handlers listed in one
 * constant table. A call is meant to pass through find_builtin for its row, then builtin_allowed
 * for the capability check, and only then the row's handler, which does no permission check of its
 * own. Handlers read their arguments from the BuiltinCall, act on the App or the calling window,
 * and answer with JSON or a refusal message. The window handlers use call.window without a null
 * check, so whoever dispatches them must have a window first. The only state changed directly here
 * is the pages' listener lists, under their mutex.
 */
#include "shell/builtins.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/builtin_call.h"
#include "shell/renderer_choice.h"

namespace dorv::shell {
namespace {

// Each inner list of key and value pairs becomes a JSON object. The keys are what the page reads,
// so renaming one changes the answer's format for the page.
Json monitor_json(const Monitor& monitor) {
  return Json{{"name", monitor.name},
              {"position", {{"x", monitor.bounds.position.x}, {"y", monitor.bounds.position.y}}},
              {"size", {{"width", monitor.bounds.size.width}, {"height", monitor.bounds.size.height}}},
              {"workArea",
               {{"position", {{"x", monitor.work_area.position.x}, {"y", monitor.work_area.position.y}}},
                {"size", {{"width", monitor.work_area.size.width}, {"height", monitor.work_area.size.height}}}}},
              {"scaleFactor", monitor.scale_factor}};
}

// No monitor is a successful answer of null, which the page can tell apart from a failed query.
Json optional_monitor_json(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json(nullptr);
}

Json size_json(const PhysicalSize& size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json position_json(const PhysicalPosition& position) { return Json{{"x", position.x}, {"y", position.y}}; }

// A fallible query's value written by `write`, or the shell's error.
template <typename T, typename Write>
Result<Json> query_answer(const Result<T>& value, Write write) {
  // TRY leaves the function with the error when the query failed, so write only ever sees a real
  // value.
  return write(TRY(value));
}

// A change's answer: null once done, or the shell's error.
Result<Json> change_answer(const Status& done) {
  // Status carries no value, so success needs an explicit null for the page to receive.
  TRY(done);
  return Json(nullptr);
}

// app

Result<Json> app_name(BuiltinCall& call) { return Json(call.app.context().package.product_name); }
Result<Json> app_version(BuiltinCall& call) { return Json(call.app.context().package.version_text); }
Result<Json> app_identifier(BuiltinCall& call) { return Json(call.app.context().package.identifier); }
Result<Json> app_shell_version(BuiltinCall&) { return Json(kShellVersion); }
// How the page's GL is drawn on this machine: "software" (by the CPU) or "hardware". The page hides
// the GL renderer's name, and its pet draws lighter when every frame costs the CPU.
Result<Json> app_renderer(BuiltinCall&) { return Json(renderer_in_use().software ? "software" : "hardware"); }
Result<Json> app_ready(BuiltinCall& call) {
  std::fprintf(stderr, "Dorv: page ready in window \"%s\"\n", call.label.c_str());
  std::fflush(stderr);
  // The listener is optional, and calling an empty std::function would throw.
  if (call.ready_listener) call.ready_listener(call.label);
  return Json(nullptr);
}

// event

Result<std::string> event_name(const BuiltinCall& call) {
  const Json* event = call.arg("event");
  // The order of the tests matters: get_ref throws when the value is not a string, so the type is
  // checked before the name's validity.
  if (!event || !event->is_string() || !is_valid_event_name(event->get_ref<const std::string&>())) {
    return failure("Invalid event name");
  }
  return event->get<std::string>();
}

// The page's listener of a (un)listen call: the event's name and the handler id under `id_key`, with
// the window's listener list for that event held under its lock.
struct Listener {
  // Guards ids, which refers into the shared map. The lock is released when the Listener goes out
  // of scope, so ids must not be kept beyond the handler that asked for it.
  std::unique_lock<std::mutex> lock;
  std::vector<std::int64_t>& ids;
  std::int64_t id;
};

// Both arguments are checked before the mutex is taken, so a refused call neither waits for the
// lock nor adds anything to the map.
Result<Listener> listener(BuiltinCall& call, const char* id_key) {
  auto name = TRY(event_name(call));
  const Json* id = call.arg(id_key);
  if (!id || !id->is_number_integer()) return failure("Invalid event handler id");
  std::unique_lock lock(call.listeners_mutex);
  // Braced initializers run from left to right, so the lock has moved into the Listener, still
  // held, before the map is touched. The [] operators create an empty list for a window or event
  // seen for the first time, and that happens for unlisten as well.
  return Listener{std::move(lock), call.listeners[call.label][name], id->get<std::int64_t>()};
}

// A missing payload and an explicit null look the same to the listeners.
Json event_payload(const BuiltinCall& call) {
  const Json* payload = call.arg("payload");
  return payload ? *payload : Json(nullptr);
}

Result<Json> event_listen(BuiltinCall& call) {
  auto found = TRY(listener(call, "handler"));
  // Removing the id first keeps it in the list at most once, so a repeated listen does not
  // register it twice. It moves to the end instead: with 3 and 5 registered, listening with 3
  // again gives 5, 3.
  std::erase(found.ids, found.id);
  found.ids.push_back(found.id);
  // The page gets back the id it sent, and this is the value that event_unlisten expects under
  // "eventId".
  return Json(found.id);
}

Result<Json> event_unlisten(BuiltinCall& call) {
  auto found = TRY(listener(call, "eventId"));
  // An id that is not registered is no error, so the page may unlisten twice.
  std::erase(found.ids, found.id);
  return Json(nullptr);
}

Result<Json> event_emit(BuiltinCall& call) {
  auto name = TRY(event_name(call));
  return change_answer(call.app.emit(name, event_payload(call)));
}

Result<Json> event_emit_to(BuiltinCall& call) {
  auto name = TRY(event_name(call));
  const Json payload = event_payload(call);
  const Json* target = call.arg("target");
  // The target must be a string; an object or a missing target is refused before anything is
  // emitted.
  if (!target || !target->is_string()) return failure("Invalid event target");
  return change_answer(call.app.emit_to(target->get<std::string>(), name, payload));
}

// window

Result<Json> window_scale_factor(BuiltinCall& call) {
  return query_answer(call.window->scale_factor(), [](double scale) { return Json(scale); });
}
Result<Json> window_inner_size(BuiltinCall& call) { return size_json(call.window->inner_size()); }
Result<Json> window_outer_size(BuiltinCall& call) { return query_answer(call.window->outer_size(), size_json); }
Result<Json> window_outer_position(BuiltinCall& call) {
  return query_answer(call.window->outer_position(), position_json);
}
Result<Json> window_is_decorated(BuiltinCall& call) { return Json(call.window->is_decorated()); }
Result<Json> window_is_resizable(BuiltinCall& call) { return Json(call.window->is_resizable()); }
Result<Json> window_is_visible(BuiltinCall& call) { return Json(call.window->is_visible()); }
Result<Json> window_title(BuiltinCall& call) { return Json(call.window->title()); }
Result<Json> window_current_monitor(BuiltinCall& call) {
  // Three outcomes are possible: a monitor object, null when the query worked but found no
  // monitor, or the shell's error.
  return query_answer(call.window->current_monitor(), optional_monitor_json);
}
Result<Json> window_primary_monitor(BuiltinCall& call) {
  return query_answer(call.window->primary_monitor(), optional_monitor_json);
}
Result<Json> window_available_monitors(BuiltinCall& call) {
  // Started as an array on purpose: a default Json is null, and the page would get null instead of
  // an empty list when there are no monitors.
  Json list = Json::array();
  for (const Monitor& monitor : call.window->available_monitors()) list.push_back(monitor_json(monitor));
  return list;
}
Result<Json> window_cursor_position(BuiltinCall& call) {
  auto position = call.window->cursor_position();
  // An unknown cursor position is answered with null rather than refused.
  return position ? position_json(*position) : Json(nullptr);
}
Result<Json> window_on_screen(BuiltinCall& call) { return Json(call.window->on_screen()); }
Result<Json> window_start_dragging(BuiltinCall& call) { return change_answer(call.window->start_dragging()); }

// Two numbers under `first` and `second`, or the geometry refusal.
Result<std::pair<const Json*, const Json*>> geometry(const BuiltinCall& call, const char* first, const char* second) {
  // Hands back pointers into the call's arguments instead of numbers, so each caller can choose
  // its own number type. They are valid only as long as those arguments are.
  const Json* a = call.arg(first);
  const Json* b = call.arg(second);
  if (!a || !b || !a->is_number() || !b->is_number()) return failure("Invalid window geometry");
  return std::pair{a, b};
}

Result<Json> window_set_position(BuiltinCall& call) {
  auto xy = TRY(geometry(call, "x", "y"));
  // Positions are whole physical pixels. A fractional argument passes the check in geometry and is
  // cut toward zero here, so 10.7 becomes 10.
  return change_answer(call.window->set_position({xy.first->get<std::int64_t>(), xy.second->get<std::int64_t>()}));
}
Result<Json> window_set_size(BuiltinCall& call) {
  auto size = TRY(geometry(call, "width", "height"));
  // The size is in logical units and keeps its fraction, whereas window_inner_size answers in
  // physical pixels. At a scale factor of 2, a width of 400 set here corresponds to 800 there.
  return change_answer(call.window->set_size({size.first->get<double>(), size.second->get<double>()}));
}
Result<Json> window_set_always_on_top(BuiltinCall& call) {
  const Json* on_top = call.arg("alwaysOnTop");
  // Only a JSON boolean is accepted; 1 or "true" is refused, not converted.
  if (!on_top || !on_top->is_boolean()) return failure("Invalid always-on-top flag");
  return change_answer(call.window->set_always_on_top(on_top->get<bool>()));
}

using enum BuiltinGrant;

// A new command needs a row here to be found at all. Its name must agree with its facility and
// action, because find_builtin matches the name while the permission check is built from the other
// two: a mismatch would test the permission of a different command. AllowOnly marks the rows that
// move, resize or restack the window, so a facility's default set does not include them.
constexpr BuiltinCommand kBuiltins[] = {
    {"shell:app.name", "app", "name", DefaultSet, &app_name},
    {"shell:app.version", "app", "version", DefaultSet, &app_version},
    {"shell:app.identifier", "app", "identifier", DefaultSet, &app_identifier},
    {"shell:app.shell_version", "app", "shell_version", DefaultSet, &app_shell_version},
    {"shell:app.ready", "app", "ready", DefaultSet, &app_ready},
    {"shell:app.renderer", "app", "renderer", DefaultSet, &app_renderer},
    {"shell:event.listen", "event", "listen", DefaultSet, &event_listen},
    {"shell:event.unlisten", "event", "unlisten", DefaultSet, &event_unlisten},
    {"shell:event.emit", "event", "emit", DefaultSet, &event_emit},
    {"shell:event.emit_to", "event", "emit_to", DefaultSet, &event_emit_to},
    {"shell:window.scale_factor", "window", "scale_factor", DefaultSet, &window_scale_factor},
    {"shell:window.inner_size", "window", "inner_size", DefaultSet, &window_inner_size},
    {"shell:window.outer_size", "window", "outer_size", DefaultSet, &window_outer_size},
    {"shell:window.outer_position", "window", "outer_position", DefaultSet, &window_outer_position},
    {"shell:window.is_decorated", "window", "is_decorated", DefaultSet, &window_is_decorated},
    {"shell:window.is_resizable", "window", "is_resizable", DefaultSet, &window_is_resizable},
    {"shell:window.is_visible", "window", "is_visible", DefaultSet, &window_is_visible},
    {"shell:window.title", "window", "title", DefaultSet, &window_title},
    {"shell:window.current_monitor", "window", "current_monitor", DefaultSet, &window_current_monitor},
    {"shell:window.primary_monitor", "window", "primary_monitor", DefaultSet, &window_primary_monitor},
    {"shell:window.available_monitors", "window", "available_monitors", DefaultSet, &window_available_monitors},
    {"shell:window.cursor_position", "window", "cursor_position", DefaultSet, &window_cursor_position},
    {"shell:window.on_screen", "window", "on_screen", DefaultSet, &window_on_screen},
    {"shell:window.start_dragging", "window", "start_dragging", AllowOnly, &window_start_dragging},
    {"shell:window.set_position", "window", "set_position", AllowOnly, &window_set_position},
    {"shell:window.set_size", "window", "set_size", AllowOnly, &window_set_size},
    {"shell:window.set_always_on_top", "window", "set_always_on_top", AllowOnly, &window_set_always_on_top},
};

}  // namespace

std::span<const BuiltinCommand> builtin_commands() { return kBuiltins; }

const BuiltinCommand* find_builtin(std::string_view name) {
  // The match is exact, including case and the "shell:" prefix. The returned pointer refers to the
  // constant table, so it stays valid for the whole run and must not be freed; an unknown name
  // gives null.
  auto found = std::ranges::find(kBuiltins, name, &BuiltinCommand::name);
  return found == std::end(kBuiltins) ? nullptr : &*found;
}

std::string allow_permission(const BuiltinCommand& command) {
  std::string action(command.action);
  // Permissions are written with hyphens while actions use underscores: "set_always_on_top" in
  // "window" becomes "window:allow-set-always-on-top". A configured permission with underscores
  // would not match.
  std::ranges::replace(action, '_', '-');
  return fmt::format("{}:allow-{}", command.facility, action);
}

// Capabilities only add rights: one that fits is enough, none can take a right away, and without a
// fitting one the answer is no.
bool builtin_allowed(const SecurityConfig& security, std::string_view window_label, PageContent content,
                     const BuiltinCommand& command) {
  const std::string default_set = fmt::format("{}:default", command.facility);
  const std::string explicit_grant = allow_permission(command);
  for (const Capability& capability : security.capabilities) {
    // Labels are compared as whole strings, so "*" has no special meaning here.
    if (std::ranges::find(capability.windows, window_label) == capability.windows.end()) continue;
    // Such a capability is skipped as a whole for remote content, but a later one without the
    // restriction may still grant the command.
    if (capability.local_content_only && content != PageContent::Local) continue;
    for (const std::string& permission : capability.permissions) {
      if (permission == explicit_grant) return true;
      // With "window:default" alone, "shell:window.title" is allowed and "shell:window.set_size"
      // is not; the latter needs "window:allow-set-size".
      if (command.grant == BuiltinGrant::DefaultSet && permission == default_set) return true;
    }
  }
  return false;
}

// Takes the command as text rather than as a table row, so a name that find_builtin does not know
// can be reported too.
std::string builtin_refused_message(std::string_view command, std::string_view window_label) {
  return fmt::format("The shell command {} is not allowed for the window \"{}\".", command, window_label);
}

}  // namespace dorv::shell
