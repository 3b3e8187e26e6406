#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "app/core_commands.h"
#include "app/runtime.h"

namespace dorv {
namespace {

using enum ArgKind;

Result<Json> not_available(CommandCall&) { return failure(kNotAvailableYet); }

constexpr ArgumentSpec kNone[] = {{"", String}};  // never read: commands without keys use an empty span
constexpr std::span<const ArgumentSpec> kNoArguments(kNone, 0);

constexpr ArgumentSpec kDeviceCode[] = {{"deviceCode", String}};
constexpr ArgumentSpec kUrl[] = {{"url", String}};
constexpr ArgumentSpec kId[] = {{"id", String}};
constexpr ArgumentSpec kOptionalId[] = {{"id", OptionalString}};
constexpr ArgumentSpec kAsk[] = {
    {"taskId", String},      {"text", String},    {"connectionId", String},     {"model", String},
    {"screen", Bool},        {"attachment", Record}, {"history", Record},        {"project", OptionalBool},
    {"autoRoute", OptionalBool}, {"diagnostic", OptionalBool},
};
constexpr ArgumentSpec kEnabled[] = {{"enabled", Bool}};
constexpr ArgumentSpec kChatSave[] = {{"id", String}, {"title", String}, {"messages", Value}};
constexpr ArgumentSpec kIdTarget[] = {{"id", String}, {"target", String}};
constexpr ArgumentSpec kConfigureBot[] = {{"id", String}, {"name", String}, {"description", String}};
constexpr ArgumentSpec kConfigureConnection[] = {{"id", String}, {"costMode", String}, {"quotaGroup", String}};
constexpr ArgumentSpec kConnectKey[] = {{"key", String}, {"nickname", String}};
constexpr ArgumentSpec kProvider[] = {{"provider", String}};
constexpr ArgumentSpec kConnectSocial[] = {{"service", String}, {"token", String}};
constexpr ArgumentSpec kConnectionId[] = {{"connectionId", String}};
constexpr ArgumentSpec kExportBot[] = {{"id", String}, {"config", Record}};
constexpr ArgumentSpec kGenerateImage[] = {
    {"taskId", OptionalString}, {"connectionId", String}, {"model", String}, {"prompt", String}};
constexpr ArgumentSpec kTopic[] = {{"topic", String}};
constexpr ArgumentSpec kProviderProfile[] = {{"provider", String}, {"profile", String}};
constexpr ArgumentSpec kPublishX[] = {{"text", String}, {"account", String}, {"reviewed", Bool}};
constexpr ArgumentSpec kResizePanel[] = {{"open", Bool}, {"chat", Bool}, {"height", OptionalNumber}};
constexpr ArgumentSpec kRoutingPreview[] = {{"text", String}, {"vision", Bool}, {"project", Bool}};
constexpr ArgumentSpec kRequest[] = {{"request", Record}};
constexpr ArgumentSpec kSaveMemory[] = {{"notes", String}, {"enabled", Bool}};
constexpr ArgumentSpec kBotPhoto[] = {{"id", String}, {"imagePath", String}};
constexpr ArgumentSpec kPolicy[] = {{"policy", Record}};
constexpr ArgumentSpec kSocialPublish[] = {
    {"id", String}, {"target", String}, {"text", String}, {"imagePath", OptionalString}};
constexpr ArgumentSpec kStartDesktop[] = {
    {"taskId", String}, {"text", String},          {"connectionId", String},  {"model", String},
    {"approved", Bool}, {"autoRoute", OptionalBool}, {"browser", OptionalString}, {"profileId", OptionalString},
};

constexpr std::uint8_t kWindowState = kWindow | kState;

constexpr std::array kCommands = {
    CommandSpec{"account_disconnect", kNoArguments, kNoImplicit, Route::Inline, not_available},
    CommandSpec{"account_poll", kDeviceCode, kNoImplicit, Route::Task, not_available},
    CommandSpec{"account_start", kNoArguments, kNoImplicit, Route::Launch, not_available},
    CommandSpec{"app_open_link", kUrl, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"app_open_update", kNoArguments, kNoImplicit, Route::Inline, not_available},
    CommandSpec{"app_release", kNoArguments, kNoImplicit, Route::Launch, not_available},
    CommandSpec{"approve_action", kId, kWindowState, Route::Task, not_available},
    CommandSpec{"ask", kAsk, kWindowState, Route::Task, not_available},
    CommandSpec{"autostart_get", kNoArguments, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"autostart_set", kEnabled, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"browser_engines", kNoArguments, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"browser_profiles", kNoArguments, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"chat_delete", kId, kNoImplicit, Route::Task, not_available},
    CommandSpec{"chat_load", kOptionalId, kNoImplicit, Route::Task, not_available},
    CommandSpec{"chat_save", kChatSave, kNoImplicit, Route::Launch, not_available},
    CommandSpec{"check_social_target", kIdTarget, kWindow, Route::Launch, not_available},
    CommandSpec{"chrome_profiles", kNoArguments, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"configure_bot", kConfigureBot, kWindowState, Route::Launch, not_available},
    CommandSpec{"configure_connection", kConfigureConnection, kState, Route::Inline, not_available},
    CommandSpec{"connect_key", kConnectKey, kState, Route::Launch, not_available},
    CommandSpec{"connect_oauth", kProvider, kState, Route::Launch, not_available},
    CommandSpec{"connect_social", kConnectSocial, kWindowState, Route::Launch, not_available},
    CommandSpec{"continue_desktop", kId, kWindowState, Route::Launch, not_available},
    CommandSpec{"cursor_position", kNoArguments, kWindow, Route::Wrapper, not_available},
    CommandSpec{"desktop_options", kConnectionId, kState, Route::Launch, not_available},
    CommandSpec{"desktop_preview", kNoArguments, kWindowState, Route::Launch, not_available},
    CommandSpec{"diagnostic_report", kNoArguments, kState, Route::Wrapper, not_available},
    CommandSpec{"disconnect_oauth", kProvider, kState, Route::Inline, not_available},
    CommandSpec{"disconnect_social", kId, kWindowState, Route::Wrapper, not_available},
    CommandSpec{"discover_bot_chats", kId, kWindowState, Route::Launch, not_available},
    CommandSpec{"exit_app", kNoArguments, kAppHandle | kState, Route::Inline, exit_app_command},
    CommandSpec{"export_bot", kExportBot, kWindowState, Route::Task, not_available},
    CommandSpec{"generate_image", kGenerateImage, kWindowState, Route::Launch, not_available},
    CommandSpec{"get_memory", kNoArguments, kState, Route::Wrapper, not_available},
    CommandSpec{"get_routing_policy", kNoArguments, kState, Route::Wrapper, not_available},
    CommandSpec{"image_models", kConnectionId, kState, Route::Launch, not_available},
    CommandSpec{"inspect_oauth", kProvider, kState, Route::Launch, not_available},
    CommandSpec{"list_connections", kNoArguments, kState, Route::Wrapper, not_available},
    CommandSpec{"oauth_connections", kNoArguments, kNoImplicit, Route::Inline, not_available},
    CommandSpec{"open_setup_link", kTopic, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"open_social_website", kProviderProfile, kNoImplicit, Route::Wrapper, not_available},
    CommandSpec{"publish_x", kPublishX, kState, Route::Launch, not_available},
    CommandSpec{"recheck_connection", kId, kState, Route::Launch, not_available},
    CommandSpec{"remove_connection", kId, kState, Route::Wrapper, not_available},
    CommandSpec{"resize_panel", kResizePanel, kWindow, Route::Inline, not_available},
    CommandSpec{"routing_preview", kRoutingPreview, kState, Route::Launch, not_available},
    CommandSpec{"run_workbench", kRequest, kWindowState, Route::Launch, not_available},
    CommandSpec{"save_memory", kSaveMemory, kState, Route::Wrapper, not_available},
    CommandSpec{"set_bot_photo", kBotPhoto, kWindowState, Route::Launch, not_available},
    CommandSpec{"set_desktop_enabled", kEnabled, kWindowState, Route::Wrapper, not_available},
    CommandSpec{"set_routing_policy", kPolicy, kState, Route::Wrapper, not_available},
    CommandSpec{"social_accounts", kNoArguments, kWindow, Route::Wrapper, not_available},
    CommandSpec{"social_publish", kSocialPublish, kWindowState, Route::Launch, not_available},
    CommandSpec{"social_signin_ready", kNoArguments, kNoImplicit, Route::Inline, not_available},
    CommandSpec{"start_desktop", kStartDesktop, kWindowState, Route::Launch, not_available},
    CommandSpec{"stop_all", kNoArguments, kState, Route::Wrapper, stop_all_command},
    CommandSpec{"stop_shortcut_available", kNoArguments, kState, Route::Inline, stop_shortcut_available_command},
    CommandSpec{"tool_availability", kNoArguments, kNoImplicit, Route::Wrapper, not_available},
};

static_assert(std::ranges::is_sorted(kCommands, {}, &CommandSpec::name),
              "the command table is kept sorted so lookups can bisect it");

const char* json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

const char* expected_name(ArgKind kind) {
  switch (kind) {
    case String:
    case OptionalString: return "a string";
    case Bool:
    case OptionalBool: return "a boolean";
    case OptionalNumber: return "a number";
    case Value:
    case Record: return "a JSON value";
  }
  return "a value";
}

bool is_optional(ArgKind kind) {
  return kind == OptionalString || kind == OptionalBool || kind == OptionalNumber || kind == Record;
}

Result<CommandCall::Value> decode_argument(std::string_view command, const ArgumentSpec& argument,
                                           const Json* value) {
  if (!value) {
    if (is_optional(argument.kind)) return CommandCall::Value{};
    return failure(missing_key_message(command, argument.key));
  }
  const bool null = value->is_null();
  auto wrong = [&] { return failure(wrong_type_message(command, argument.key, json_type_name(*value),
                                                       expected_name(argument.kind))); };
  switch (argument.kind) {
    case String:
      if (!value->is_string()) return wrong();
      return CommandCall::Value{value->get<std::string>()};
    case Bool:
      if (!value->is_boolean()) return wrong();
      return CommandCall::Value{value->get<bool>()};
    case OptionalString:
      if (null) return CommandCall::Value{};
      if (!value->is_string()) return wrong();
      return CommandCall::Value{value->get<std::string>()};
    case OptionalBool:
      if (null) return CommandCall::Value{};
      if (!value->is_boolean()) return wrong();
      return CommandCall::Value{value->get<bool>()};
    case OptionalNumber:
      if (null) return CommandCall::Value{};
      if (!value->is_number()) return wrong();
      return CommandCall::Value{value->get<double>()};
    case Value:
    case Record:
      return CommandCall::Value{*value};
  }
  return wrong();
}

}  // namespace

std::string bytes_body_message(std::string_view command, std::string_view key) {
  return fmt::format("Command `{}` expected a value for the key `{}`, but the call carried a bytes body.",
                     command, key);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("Command `{}` is missing the required key `{}`.", command, key);
}

std::string wrong_type_message(std::string_view command, std::string_view key, std::string_view found,
                               std::string_view expected) {
  return fmt::format("Invalid type for the key `{}` of command `{}`: found {}, expected {}.", key, command,
                     found, expected);
}

std::string not_a_window_message(std::string_view command) {
  return fmt::format("Command `{}` was not called from a window of the application.", command);
}

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  auto found = std::ranges::lower_bound(kCommands, name, {}, &CommandSpec::name);
  if (found == kCommands.end() || found->name != name) return nullptr;
  return &*found;
}

Result<CommandCall> decode_call(const CommandSpec& spec, const shell::InvokeMessage& message,
                                shell::App& app) {
  std::vector<CommandCall::Value> values;
  values.reserve(spec.arguments.size());
  const Json* body = std::get_if<Json>(&message.body);
  for (const ArgumentSpec& argument : spec.arguments) {
    if (!body) return failure(bytes_body_message(spec.name, argument.key));
    const Json* value = nullptr;
    if (body->is_object()) {
      auto found = body->find(argument.key);
      if (found != body->end()) value = &*found;
    }
    auto decoded = decode_argument(spec.name, argument, value);
    if (!decoded) return failure(decoded.error());
    values.push_back(std::move(*decoded));
  }
  std::shared_ptr<shell::Window> window;
  if (spec.implicit & kWindow) {
    window = app.window_of(message.webview);
    if (!window) return failure(not_a_window_message(spec.name));
  }
  std::shared_ptr<Runtime> state;
  if (spec.implicit & kState) {
    state = app.try_state<Runtime>();
    if (!state) return failure(shell::state_not_managed_message("state", spec.name));
  }
  return CommandCall(spec, std::move(values), std::move(window), &app, std::move(state));
}

void answer(shell::Responder& responder, Result<Json> result) {
  if (!result) {
    responder.reject(std::move(result.error()));
    return;
  }
  try {
    // Writing it once here turns a value that cannot be written (invalid UTF-8) into a failure.
    (void)result->dump();
  } catch (const Json::exception& error) {
    responder.reject(std::string(error.what()));
    return;
  }
  responder.resolve(std::move(*result));
}

const CommandCall::Value& CommandCall::at(std::string_view key) const {
  for (std::size_t i = 0; i < spec_->arguments.size(); ++i) {
    if (spec_->arguments[i].key == key) return values_[i];
  }
  // A body asking for a key its own table row does not list is a programming error.
  std::abort();
}

const std::string& CommandCall::string(std::string_view key) const { return std::get<std::string>(at(key)); }

bool CommandCall::flag(std::string_view key) const { return std::get<bool>(at(key)); }

std::optional<std::string> CommandCall::optional_string(std::string_view key) const {
  const Value& value = at(key);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

std::optional<bool> CommandCall::optional_flag(std::string_view key) const {
  const Value& value = at(key);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  return std::nullopt;
}

std::optional<double> CommandCall::optional_number(std::string_view key) const {
  const Value& value = at(key);
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return std::nullopt;
}

const Json* CommandCall::value(std::string_view key) const { return std::get_if<Json>(&at(key)); }

}  // namespace dorv
