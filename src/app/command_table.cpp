#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "app/account_commands.h"
#include "app/autostart.h"
#include "app/bot_commands.h"
#include "app/conversation_commands.h"
#include "app/core_commands.h"
#include "app/desktop_commands.h"
#include "app/desktop_preview.h"
#include "app/desktop_task_commands.h"
#include "app/dropped_file.h"
#include "app/first_look.h"
#include "app/image_commands.h"
#include "app/memory_commands.h"
#include "app/oauth_commands.h"
#include "app/panel.h"
#include "app/routing_commands.h"
#include "app/runtime.h"
#include "app/service_commands.h"
#include "app/vault_commands.h"
#include "app/workbench_commands.h"
#include "common/utf8.h"

namespace dorv {
namespace {

using enum ArgKind;

constexpr ArgumentEntry kNone[] = {{"", String}};  // never read: commands without keys use an empty span
constexpr std::span<const ArgumentEntry> kNoArguments(kNone, 0);

constexpr ArgumentEntry kDeviceCode[] = {{"deviceCode", String}};
constexpr ArgumentEntry kUrl[] = {{"url", String}};
constexpr ArgumentEntry kId[] = {{"id", String}};
constexpr ArgumentEntry kOptionalId[] = {{"id", OptionalString}};
constexpr ArgumentEntry kAsk[] = {
    {"taskId", String},
    {"text", String},
    {"connectionId", String},
    {"model", String},
    {"screen", Bool},
    {"attachment", OptionalRecord},
    {"history", OptionalRecord},
    {"project", OptionalBool},
    {"autoRoute", OptionalBool},
    {"diagnostic", OptionalBool},
};
constexpr ArgumentEntry kEnabled[] = {{"enabled", Bool}};
constexpr ArgumentEntry kChatSave[] = {{"id", String}, {"title", String}, {"messages", Value}};
constexpr ArgumentEntry kIdTarget[] = {{"id", String}, {"target", String}};
constexpr ArgumentEntry kConfigureBot[] = {{"id", String}, {"name", String}, {"description", String}};
constexpr ArgumentEntry kConfigureConnection[] = {{"id", String}, {"costMode", String}, {"quotaGroup", String}};
constexpr ArgumentEntry kConnectKey[] = {{"key", String}, {"nickname", String}};
constexpr ArgumentEntry kProvider[] = {{"provider", String}};
constexpr ArgumentEntry kConnectSocial[] = {{"service", String}, {"token", String}};
constexpr ArgumentEntry kConnectionId[] = {{"connectionId", String}};
constexpr ArgumentEntry kExportBot[] = {{"id", String}, {"config", Record}};
constexpr ArgumentEntry kGenerateImage[] = {
    {"taskId", OptionalString}, {"connectionId", String}, {"model", String}, {"prompt", String}};
constexpr ArgumentEntry kTopic[] = {{"topic", String}};
constexpr ArgumentEntry kProviderProfile[] = {{"provider", String}, {"profile", String}};
constexpr ArgumentEntry kPublishX[] = {{"text", String}, {"account", String}, {"reviewed", Bool}};
constexpr ArgumentEntry kLook[] = {{"look", Record}};
constexpr ArgumentEntry kResizePanel[] = {{"open", Bool}, {"chat", Bool}, {"height", OptionalNumber}};
constexpr ArgumentEntry kRoutingPreview[] = {{"text", String}, {"vision", Bool}, {"project", Bool}};
constexpr ArgumentEntry kRequest[] = {{"request", Record}};
constexpr ArgumentEntry kSaveMemory[] = {{"notes", String}, {"enabled", Bool}};
constexpr ArgumentEntry kBotPhoto[] = {{"id", String}, {"imagePath", String}};
constexpr ArgumentEntry kPolicy[] = {{"policy", Record}};
constexpr ArgumentEntry kSocialPublish[] = {
    {"id", String}, {"target", String}, {"text", String}, {"imagePath", OptionalString}};
constexpr ArgumentEntry kStartDesktop[] = {
    {"taskId", String},          {"text", String},
    {"connectionId", String},    {"model", String},
    {"approved", Bool},          {"autoRoute", OptionalBool},
    {"browser", OptionalString}, {"profileId", OptionalString},
};

constexpr std::uint8_t kWindowState = kWindow | kState;

constexpr std::array kCommands = {
    CommandEntry{"account_disconnect", kNoArguments, kNoImplicit, Route::Inline, account_disconnect_command},
    CommandEntry{"account_poll", kDeviceCode, kNoImplicit, Route::Task, account_poll_command},
    CommandEntry{"account_start", kNoArguments, kNoImplicit, Route::Launch, account_start_command},
    CommandEntry{"account_status", kNoArguments, kNoImplicit, Route::Inline, account_status_command},
    CommandEntry{"app_open_link", kUrl, kNoImplicit, Route::Wrapper, app_open_link_command},
    CommandEntry{"app_open_update", kNoArguments, kNoImplicit, Route::Inline, app_open_update_command},
    CommandEntry{"app_release", kNoArguments, kNoImplicit, Route::Launch, app_release_command},
    CommandEntry{"approve_action", kId, kWindowState, Route::Task, approve_action_command},
    CommandEntry{"ask", kAsk, kWindowState, Route::Task, ask_command},
    CommandEntry{"autostart_get", kNoArguments, kNoImplicit, Route::Wrapper, autostart_get_command},
    CommandEntry{"autostart_set", kEnabled, kNoImplicit, Route::Wrapper, autostart_set_command},
    CommandEntry{"browser_engines", kNoArguments, kNoImplicit, Route::Wrapper, browser_engines_command},
    CommandEntry{"browser_profiles", kNoArguments, kNoImplicit, Route::Wrapper, browser_profiles_command},
    CommandEntry{"chat_delete", kId, kNoImplicit, Route::Task, chat_delete_command},
    CommandEntry{"chat_load", kOptionalId, kNoImplicit, Route::Task, chat_load_command},
    CommandEntry{"chat_save", kChatSave, kNoImplicit, Route::Launch, chat_save_command},
    CommandEntry{"check_social_target", kIdTarget, kWindow, Route::Launch, check_social_target_command},
    CommandEntry{"chrome_profiles", kNoArguments, kNoImplicit, Route::Wrapper, chrome_profiles_command},
    CommandEntry{"configure_bot", kConfigureBot, kWindowState, Route::Launch, configure_bot_command},
    CommandEntry{"configure_connection", kConfigureConnection, kState, Route::Inline, configure_connection_command},
    CommandEntry{"connect_key", kConnectKey, kState, Route::Launch, connect_key_command},
    CommandEntry{"connect_oauth", kProvider, kState, Route::Launch, connect_oauth_command},
    CommandEntry{"connect_social", kConnectSocial, kWindowState, Route::Launch, connect_social_command},
    CommandEntry{"continue_desktop", kId, kWindowState, Route::Launch, continue_desktop_command},
    CommandEntry{"cursor_position", kNoArguments, kWindow, Route::Wrapper, cursor_position_command},
    CommandEntry{"desktop_options", kConnectionId, kState, Route::Launch, desktop_options_command},
    CommandEntry{"desktop_preview", kNoArguments, kWindowState, Route::Launch, desktop_preview_command},
    CommandEntry{"diagnostic_report", kNoArguments, kState, Route::Wrapper, diagnostic_report_command},
    CommandEntry{"disconnect_oauth", kProvider, kState, Route::Inline, disconnect_oauth_command},
    CommandEntry{"disconnect_social", kId, kWindowState, Route::Wrapper, disconnect_social_command},
    CommandEntry{"discover_bot_chats", kId, kWindowState, Route::Launch, discover_bot_chats_command},
    CommandEntry{"exit_app", kNoArguments, kAppHandle | kState, Route::Inline, exit_app_command},
    CommandEntry{"export_bot", kExportBot, kWindowState, Route::Task, export_bot_command},
    CommandEntry{"forget_page_storage", kNoArguments, kAppHandle, Route::Task, forget_page_storage_command},
    CommandEntry{"generate_image", kGenerateImage, kWindowState, Route::Launch, generate_image_command},
    CommandEntry{"get_memory", kNoArguments, kState, Route::Wrapper, get_memory_command},
    CommandEntry{"get_routing_policy", kNoArguments, kState, Route::Wrapper, get_routing_policy_command},
    CommandEntry{"image_models", kConnectionId, kState, Route::Launch, image_models_command},
    CommandEntry{"inspect_oauth", kProvider, kState, Route::Launch, inspect_oauth_command},
    CommandEntry{"list_connections", kNoArguments, kState, Route::Wrapper, list_connections_command},
    CommandEntry{"oauth_connections", kNoArguments, kNoImplicit, Route::Inline, oauth_connections_command},
    CommandEntry{"open_setup_link", kTopic, kNoImplicit, Route::Wrapper, open_setup_link_command},
    CommandEntry{"open_social_website", kProviderProfile, kNoImplicit, Route::Wrapper, open_social_website_command},
    CommandEntry{"publish_x", kPublishX, kState, Route::Launch, publish_x_command},
    CommandEntry{"read_dropped_file", kNoArguments, kWindow, Route::Wrapper, read_dropped_file_command},
    CommandEntry{"recheck_connection", kId, kState, Route::Launch, recheck_connection_command},
    CommandEntry{"remember_look", kLook, kWindow | kAppHandle, Route::Inline, remember_look_command},
    CommandEntry{"remove_connection", kId, kState, Route::Wrapper, remove_connection_command},
    CommandEntry{"resize_panel", kResizePanel, kWindow, Route::Inline, resize_panel_command},
    CommandEntry{"routing_preview", kRoutingPreview, kState, Route::Launch, routing_preview_command},
    CommandEntry{"run_workbench", kRequest, kWindowState, Route::Launch, run_workbench_command},
    CommandEntry{"save_memory", kSaveMemory, kState, Route::Wrapper, save_memory_command},
    CommandEntry{"set_bot_photo", kBotPhoto, kWindowState, Route::Launch, set_bot_photo_command},
    CommandEntry{"set_desktop_enabled", kEnabled, kWindowState, Route::Wrapper, set_desktop_enabled_command},
    CommandEntry{"set_routing_policy", kPolicy, kState, Route::Wrapper, set_routing_policy_command},
    CommandEntry{"social_accounts", kNoArguments, kWindow, Route::Wrapper, social_accounts_command},
    CommandEntry{"social_publish", kSocialPublish, kWindowState, Route::Launch, social_publish_command},
    CommandEntry{"social_signin_ready", kNoArguments, kNoImplicit, Route::Inline, social_signin_ready_command},
    CommandEntry{"start_desktop", kStartDesktop, kWindowState, Route::Launch, start_desktop_command},
    CommandEntry{"stop_all", kNoArguments, kState, Route::Wrapper, stop_all_command},
    CommandEntry{"stop_shortcut_available", kNoArguments, kState, Route::Inline, stop_shortcut_available_command},
    CommandEntry{"tool_availability", kNoArguments, kNoImplicit, Route::Wrapper, tool_availability_command},
};

static_assert(std::ranges::is_sorted(kCommands, {}, &CommandEntry::name),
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
    case Record:
    case OptionalRecord: return "a JSON value";
  }
  return "a value";
}

bool is_optional(ArgKind kind) {
  return kind == OptionalString || kind == OptionalBool || kind == OptionalNumber || kind == OptionalRecord;
}

// Strings, values and records are moved out of the message, never copied: a copy of a deeply
// nested value would recurse once per level, and a copy of a secret would outlive the wiped one.
Result<CommandCall::Value> decode_argument(std::string_view command, const ArgumentEntry& argument, Json* value) {
  if (!value) {
    if (is_optional(argument.kind)) return CommandCall::Value{};
    return failure(missing_key_message(command, argument.key));
  }
  const bool null = value->is_null();
  auto wrong = [&] {
    return failure(wrong_type_message(command, argument.key, json_type_name(*value), expected_name(argument.kind)));
  };
  switch (argument.kind) {
    case String:
      if (!value->is_string()) return wrong();
      return CommandCall::Value{std::move(value->get_ref<std::string&>())};
    case Bool:
      if (!value->is_boolean()) return wrong();
      return CommandCall::Value{value->get<bool>()};
    case OptionalString:
      if (null) return CommandCall::Value{};
      if (!value->is_string()) return wrong();
      return CommandCall::Value{std::move(value->get_ref<std::string&>())};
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
    case OptionalRecord: return CommandCall::Value{std::move(*value)};
  }
  return wrong();
}

// The member of an object answer that the writer refuses; empty when there is none to name (the
// answer is no object, or the refused text is a member's own name).
std::string unwritable_member(const Json& answer) {
  if (!answer.is_object()) return {};
  for (const auto& [key, value] : answer.items()) {
    if (!is_valid_utf8(key)) return {};
    try {
      (void)value.dump();
    } catch (const Json::exception&) {
      return key;
    }
  }
  return {};
}

}  // namespace

std::string bytes_body_message(std::string_view command, std::string_view key) {
  return fmt::format("Command `{}` expected a value for the key `{}`, but the call carried a bytes body.", command,
                     key);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return fmt::format("Command `{}` is missing the required key `{}`.", command, key);
}

std::string wrong_type_message(std::string_view command, std::string_view key, std::string_view found,
                               std::string_view expected) {
  return fmt::format("Invalid type for the key `{}` of command `{}`: found {}, expected {}.", key, command, found,
                     expected);
}

std::string not_a_window_message(std::string_view command) {
  return fmt::format("Command `{}` was not called from a window of the application.", command);
}

std::string unwritable_answer_message(std::string_view command, std::string_view key) {
  if (key.empty()) return fmt::format("Command `{}` gave an answer that cannot be written as JSON.", command);
  return fmt::format(
      "Command `{}` gave an answer that cannot be written as JSON: the key `{}` holds a text that "
      "is not UTF-8.",
      command, key);
}

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  auto found = std::ranges::lower_bound(table, name, {}, &CommandEntry::name);
  if (found == table.end() || found->name != name) return nullptr;
  return &*found;
}

const CommandEntry* find_command(std::string_view name) { return find_command(kCommands, name); }

Result<CommandCall> decode_call(const CommandEntry& entry, shell::InvokeMessage& message, shell::App& app) {
  std::vector<CommandCall::Value> values;
  values.reserve(entry.arguments.size());
  Json* body = std::get_if<Json>(&message.body);
  for (const ArgumentEntry& argument : entry.arguments) {
    if (!body) return failure(bytes_body_message(entry.name, argument.key));
    Json* value = nullptr;
    if (body->is_object()) {
      auto found = body->find(argument.key);
      if (found != body->end()) value = &*found;
    }
    auto decoded = TRY(decode_argument(entry.name, argument, value));
    values.push_back(std::move(decoded));
  }
  std::shared_ptr<shell::Window> window;
  if (entry.implicit & kWindow) {
    window = app.window_of(message.webview);
    if (!window) return failure(not_a_window_message(entry.name));
  }
  std::shared_ptr<Runtime> state;
  if (entry.implicit & kState) {
    state = app.try_state<Runtime>();
    if (!state) return failure(shell::state_not_managed_message("state", entry.name));
  }
  return CommandCall(entry, std::move(values), std::move(window), &app, std::move(state));
}

void answer(shell::Responder& responder, std::string_view command, Result<Json> result) {
  if (!result) {
    responder.reject(std::move(result.error()));
    return;
  }
  try {
    // Writing it once here turns a value that cannot be written (invalid UTF-8) into a failure.
    (void)result->dump();
  } catch (const Json::exception&) {
    responder.reject(unwritable_answer_message(command, unwritable_member(*result)));
    return;
  }
  responder.resolve(std::move(*result));
}

std::size_t CommandCall::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < entry_->arguments.size(); ++i) {
    if (entry_->arguments[i].key == key) return i;
  }
  // A body asking for a key its own table row does not list is a programming error.
  std::abort();
}

const CommandCall::Value& CommandCall::at(std::string_view key) const { return values_[index_of(key)]; }

SecretString CommandCall::take_secret(std::string_view key) {
  return SecretString::take(std::get<std::string>(values_[index_of(key)]));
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
