#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/async_runtime.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "harness.h"
#include "providers/provider.h"
#include "support/fake_https_server.h"

#include <fmt/format.h>

namespace dorv {
namespace {

using testing::HarnessApp;

// Every command and its route, as the front-end and the shell rely on them.
const std::map<std::string, Route> kRoutes = {
    {"account_disconnect", Route::Inline},   {"account_poll", Route::Task},
    {"account_start", Route::Launch},        {"app_open_link", Route::Wrapper},
    {"app_open_update", Route::Inline},      {"app_release", Route::Launch},
    {"approve_action", Route::Task},         {"ask", Route::Task},
    {"autostart_get", Route::Wrapper},       {"autostart_set", Route::Wrapper},
    {"browser_engines", Route::Wrapper},     {"browser_profiles", Route::Wrapper},
    {"chat_delete", Route::Task},            {"chat_load", Route::Task},
    {"chat_save", Route::Launch},            {"check_social_target", Route::Launch},
    {"chrome_profiles", Route::Wrapper},     {"configure_bot", Route::Launch},
    {"configure_connection", Route::Inline}, {"connect_key", Route::Launch},
    {"connect_oauth", Route::Launch},        {"connect_social", Route::Launch},
    {"continue_desktop", Route::Launch},     {"cursor_position", Route::Wrapper},
    {"desktop_options", Route::Launch},      {"desktop_preview", Route::Launch},
    {"diagnostic_report", Route::Wrapper},   {"disconnect_oauth", Route::Inline},
    {"disconnect_social", Route::Wrapper},   {"discover_bot_chats", Route::Launch},
    {"exit_app", Route::Inline},             {"export_bot", Route::Task},
    {"generate_image", Route::Launch},       {"get_memory", Route::Wrapper},
    {"get_routing_policy", Route::Wrapper},  {"image_models", Route::Launch},
    {"inspect_oauth", Route::Launch},        {"list_connections", Route::Wrapper},
    {"oauth_connections", Route::Inline},    {"open_setup_link", Route::Wrapper},
    {"open_social_website", Route::Wrapper}, {"publish_x", Route::Launch},
    {"recheck_connection", Route::Launch},   {"remove_connection", Route::Wrapper},
    {"resize_panel", Route::Inline},         {"routing_preview", Route::Launch},
    {"run_workbench", Route::Launch},        {"save_memory", Route::Wrapper},
    {"set_bot_photo", Route::Launch},        {"set_desktop_enabled", Route::Wrapper},
    {"set_routing_policy", Route::Wrapper},  {"social_accounts", Route::Wrapper},
    {"social_publish", Route::Launch},       {"social_signin_ready", Route::Inline},
    {"start_desktop", Route::Launch},        {"stop_all", Route::Wrapper},
    {"stop_shortcut_available", Route::Inline}, {"tool_availability", Route::Wrapper},
};

// Commands whose subsystem is not in this build: each later step takes names off this list.
const std::set<std::string> kNotYetBuilt = [] {
  std::set<std::string> names;
  for (const auto& [name, route] : kRoutes) names.insert(name);
  for (const char* built : {"stop_all", "exit_app", "stop_shortcut_available", "resize_panel", "autostart_get",
                            "autostart_set", "app_open_link", "cursor_position", "set_desktop_enabled",
                            "get_memory", "save_memory", "list_connections", "remove_connection",
                            "configure_connection", "get_routing_policy", "set_routing_policy",
                            "diagnostic_report", "connect_key", "recheck_connection", "routing_preview", "ask",
                            "oauth_connections", "disconnect_oauth", "approve_action",
                            "run_workbench", "tool_availability", "browser_engines", "browser_profiles",
                            "chrome_profiles", "account_disconnect", "app_open_update", "open_setup_link",
                            "open_social_website", "social_signin_ready"}) {
    names.erase(built);
  }
  return names;
}();

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every provider host leads to a closed loopback port: a call that reaches the network fails at
    // once instead of waiting on the outside world.
    auto options = testing::with_data_dir(folder_);
    for (Provider provider : kAllProviders) {
      options.http.connect_to.push_back(fmt::format("{}:443:127.0.0.1:{}", provider_host(provider), closed_port_));
    }
    harness_ = std::make_unique<HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
  }
  void TearDown() override {
    harness_.reset();
  }
  test::TempFolder temp_{"dorv-app"};
  const std::filesystem::path& folder_ = temp_.path();
  const int closed_port_ = test::closed_loopback_port();
  std::unique_ptr<HarnessApp> harness_;
};

TEST(CommandTable, HoldsEveryCommandWithItsRoute) {
  std::map<std::string, Route> table;
  std::map<Route, int> counts;
  for (const CommandEntry& entry : command_table()) {
    table.emplace(std::string(entry.name), entry.route);
    ++counts[entry.route];
  }
  EXPECT_EQ(table, kRoutes);
  EXPECT_EQ(counts[Route::Inline], 9);
  EXPECT_EQ(counts[Route::Wrapper], 21);
  EXPECT_EQ(counts[Route::Launch], 22);
  EXPECT_EQ(counts[Route::Task], 6);
}

TEST(CommandTable, MatchesNamesExactly) {
  for (const auto& [name, route] : kRoutes) {
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    for (const std::string& variant : {name + " ", name + "_", " " + name, std::string(1, char(std::toupper(name[0]))) + name.substr(1),
                                       name.substr(0, name.size() - 1)}) {
      EXPECT_EQ(find_command(variant), nullptr) << "'" << variant << "'";
    }
  }
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command("stop-all"), nullptr);
}

TEST_F(Dispatcher, VariantsOfANameAreAnsweredByTheShellsNotFound) {
  for (const std::string name : {"STOP_ALL", "stop_all ", "stop_all_", "Stop_all"}) {
    auto answer = harness_->call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("Command " + name + " not found"));
  }
  EXPECT_TRUE(harness_->call("stop_all").ok);
}

TEST_F(Dispatcher, DecodingFollowsTheArgumentKinds) {
  struct Case {
    std::string command;
    Json args;
    std::string expected_error;  // empty: the arguments decode and the body runs
  };
  const std::vector<Case> cases = {
      {"resize_panel", {{"open", true}, {"chat", false}, {"height", nullptr}}, ""},
      {"resize_panel", {{"open", true}, {"chat", false}}, ""},
      {"resize_panel", {{"open", true}, {"chat", false}, {"height", 300}}, ""},
      {"resize_panel", {{"open", true}, {"chat", false}, {"height", 300.5}}, ""},
      {"resize_panel", {{"open", true}, {"chat", false}, {"height", "x"}},
       wrong_type_message("resize_panel", "height", "a string", "a number")},
      {"save_memory", {{"notes", "n"}, {"enabled", 1}}, wrong_type_message("save_memory", "enabled", "a number", "a boolean")},
      {"save_memory", {{"notes", "n"}, {"enabled", "true"}},
       wrong_type_message("save_memory", "enabled", "a string", "a boolean")},
      {"configure_connection", {{"id", "c"}, {"costMode", "paid"}},
       missing_key_message("configure_connection", "quotaGroup")},
      {"chat_load", {{"id", 5}}, wrong_type_message("chat_load", "id", "a number", "a string")},
      {"chat_load", {{"id", nullptr}}, ""},
      {"chat_load", Json::object(), ""},
      {"connect_key", {{"key", "k"}}, missing_key_message("connect_key", "nickname")},
      {"start_desktop",
       {{"taskId", "t"}, {"text", "x"}, {"connectionId", "c"}, {"model", "m"}, {"approved", true}, {"autoRoute", "yes"}},
       wrong_type_message("start_desktop", "autoRoute", "a string", "a boolean")},
      {"start_desktop",
       {{"taskId", "t"}, {"text", "x"}, {"connectionId", "c"}, {"model", "m"}, {"approved", true}, {"browser", nullptr}},
       ""},
      {"ask", {{"text", "hi"}}, missing_key_message("ask", "taskId")},
      // The first failure answers: `taskId` is reported, not the later missing keys.
      {"ask", {{"taskId", 3}}, wrong_type_message("ask", "taskId", "a number", "a string")},
      {"chat_save", {{"id", "i"}, {"title", "t"}}, missing_key_message("chat_save", "messages")},
      {"chat_save", {{"id", "i"}, {"title", "t"}, {"messages", nullptr}}, ""},
      // A body that is JSON but no object carries no keys.
      {"connect_key", Json::array({"key", "nickname"}), missing_key_message("connect_key", "key")},
      {"chat_load", Json("text"), ""},
      // Commands without arguments ignore whatever they are sent; unknown keys are ignored.
      {"stop_shortcut_available", {{"unrelated", 1}}, ""},
      {"autostart_get", {{"unrelated", 1}}, ""},
  };
  for (const Case& c : cases) {
    auto answer = harness_->call(c.command, c.args);
    if (c.expected_error.empty()) {
      // Past decoding, the body answers: a value, or (until its subsystem lands) the placeholder.
      if (!answer.ok) {
        EXPECT_EQ(answer.value, Json(kNotAvailableYet)) << c.command << " " << c.args;
      }
    } else {
      EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
      EXPECT_EQ(answer.value, Json(c.expected_error)) << c.command << " " << c.args;
    }
  }
}

// Record and value arguments reach their readers moved, not copied: a copy recurses once per level
// of nesting, and a value a million levels deep (which a caller inside the process can still hand
// over) would run the thread out of stack. Each reader refuses it at its top.
TEST_F(Dispatcher, DeeplyNestedRecordArgumentsAreMovedToTheirReaders) {
  struct Case {
    const char* command;
    const char* key;
  };
  for (const Case& c : {Case{"set_routing_policy", "policy"}, Case{"run_workbench", "request"},
                        Case{"ask", "history"}, Case{"chat_save", "messages"}}) {
    Json deep = Json::array();
    for (int level = 0; level < 1'000'000; ++level) {
      Json outer = Json::array();
      outer.push_back(std::move(deep));
      deep = std::move(outer);
    }
    Json args = Json::object();
    for (const char* text_key : {"taskId", "text", "connectionId", "model", "id", "title"}) args[text_key] = "";
    args["screen"] = false;
    args[c.key] = std::move(deep);
    auto answer = harness_->call(c.command, std::move(args));
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_TRUE(answer.value.is_string()) << c.command;
  }
}

TEST_F(Dispatcher, BytesBodiesFailTheFirstKeyedArgument) {
  auto slot = std::make_shared<std::optional<testing::HarnessAnswer>>();
  harness_->app().invoke(shell::InvokeMessage{"save_memory", std::vector<std::uint8_t>{1, 2}, {"main"}},
                         [slot](bool ok, const Json& value) { *slot = testing::HarnessAnswer{ok, value}; });
  ASSERT_TRUE(harness_->run_until([&] { return slot->has_value(); }));
  EXPECT_EQ((*slot)->value, Json(bytes_body_message("save_memory", "notes")));
}

TEST_F(Dispatcher, ImplicitArgumentsComeLast) {
  // A call from no window fails on the window, after its keys decoded.
  auto slot = std::make_shared<std::optional<testing::HarnessAnswer>>();
  harness_->app().invoke(shell::InvokeMessage{"set_desktop_enabled", Json{{"enabled", true}}, {""}},
                         [slot](bool ok, const Json& value) { *slot = testing::HarnessAnswer{ok, value}; });
  ASSERT_TRUE(harness_->run_until([&] { return slot->has_value(); }));
  EXPECT_EQ((*slot)->value, Json(not_a_window_message("set_desktop_enabled")));
}

TEST_F(Dispatcher, CommandsNotYetBuiltAnswerThePlaceholder) {
  std::set<std::string> placeholder;
  for (const CommandEntry& entry : command_table()) {
    // exit_app ends the loop; app_open_update would start the session's real browser (its opener
    // is tested with a recording browser in the desktop command tests).
    if (entry.name == "exit_app" || entry.name == "app_open_update") continue;
    // Well-formed arguments for every kind, so each call reaches its body.
    Json args = Json::object();
    for (const ArgumentEntry& argument : entry.arguments) {
      switch (argument.kind) {
        case ArgKind::String: args[std::string(argument.key)] = "x"; break;
        case ArgKind::Bool: args[std::string(argument.key)] = false; break;
        case ArgKind::Value: args[std::string(argument.key)] = nullptr; break;
        default: break;
      }
    }
    auto answer = harness_->call(std::string(entry.name), args);
    if (!answer.ok && answer.value == Json(kNotAvailableYet)) placeholder.insert(std::string(entry.name));
  }
  EXPECT_EQ(placeholder, kNotYetBuilt);
}

TEST_F(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
  std::map<std::string, int> answers;
  int calls = 0;
  for (const CommandEntry& entry : command_table()) {
    // exit_app ends the loop; app_open_update would start the session's real browser (its opener
    // is tested with a recording browser in the desktop command tests).
    if (entry.name == "exit_app" || entry.name == "app_open_update") continue;
    for (const Json& args : {Json::object(), Json{{"id", 1}}, Json(nullptr)}) {
      ++calls;
      const std::string name(entry.name);
      harness_->app().invoke(shell::InvokeMessage{name, args, {"main"}},
                             [&answers, name](bool, const Json&) { ++answers[name]; });
    }
  }
  int total = 0;
  ASSERT_TRUE(harness_->run_until([&] {
    total = 0;
    for (const auto& [name, count] : answers) total += count;
    return total >= calls;
  }));
  harness_->run_until([] { return false; }, std::chrono::milliseconds(200));  // a second answer would show now
  for (const auto& [name, count] : answers) EXPECT_EQ(count, 3) << name;
  EXPECT_EQ(answers.size(), kRoutes.size() - 2);
}

TEST_F(Dispatcher, ALaunchReturnsAtOnceWhileItsTaskWaits) {
  // Hold every task worker, so a launched task cannot start yet.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> holding = 0;
  const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) {
    AsyncRuntime::shared().spawn([&] {
      ++holding;
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    });
  }
  while (holding < static_cast<int>(workers)) std::this_thread::yield();

  std::optional<testing::HarnessAnswer> answer;
  const bool recognised = dispatch_command(
      harness_->app(), shell::Invocation{shell::InvokeMessage{"connect_key", Json::object(), {"main"}},
                                         shell::Responder(std::make_shared<shell::detail::CallState>(
                                             [&](bool ok, Json value) { answer = testing::HarnessAnswer{ok, value}; })),
                                         {}});
  EXPECT_TRUE(recognised);
  EXPECT_FALSE(answer.has_value()) << "the dispatcher returned before the task ran";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  for (int i = 0; i < 500 && !answer; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value, Json(missing_key_message("connect_key", "key")));
}

TEST_F(Dispatcher, StopAllStopsWithoutAnEventAndTheShortcutPressEmitsOne) {
  auto runtime = harness_->runtime();
  ASSERT_NE(runtime, nullptr);
  auto answer = harness_->call("stop_all");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(runtime->task_generation->load(), 1u);
  EXPECT_TRUE(harness_->events().empty());

  harness_->backend().press_shortcut(kStopShortcut, shell::ShortcutState::Released);
  harness_->run_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(runtime->task_generation->load(), 1u) << "releasing the shortcut does nothing";
  EXPECT_TRUE(harness_->events().empty());

  harness_->backend().press_shortcut(kStopShortcut, shell::ShortcutState::Pressed);
  ASSERT_TRUE(harness_->run_until([&] { return !harness_->events().empty(); }));
  EXPECT_EQ(runtime->task_generation->load(), 2u);
  ASSERT_EQ(harness_->events().size(), 1u);
  EXPECT_EQ(harness_->events()[0].first, "dorv-stopped");
  EXPECT_TRUE(harness_->events()[0].second.is_null());
}

TEST_F(Dispatcher, VaultCommandsAnswerOnAFreshDatabase) {
  EXPECT_EQ(harness_->call("list_connections").value, Json::array());
  EXPECT_EQ(harness_->call("get_routing_policy").value, (Json{{"mode", "free_only"}}));
  auto set = harness_->call("set_routing_policy", {{"policy", {{"mode", "balanced"}}}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(set.value, (Json{{"mode", "balanced"}}));
  EXPECT_EQ(harness_->runtime()->task_generation->load(), 1u) << "setting the policy stops running work";
  EXPECT_TRUE(harness_->events().empty());
  EXPECT_FALSE(harness_->call("set_routing_policy", Json::object()).ok);
  EXPECT_EQ(harness_->call("remove_connection", {{"id", "nope"}}).value, Json("Unknown connection"));
  auto report = harness_->call("diagnostic_report");
  ASSERT_TRUE(report.ok && report.value.is_string()) << report.value;
  auto parsed = parse_json(report.value.get<std::string>());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["policy"]["mode"], "balanced");
}

TEST_F(Dispatcher, StopShortcutAvailableReportsTheRegistration) {
  EXPECT_EQ(harness_->call("stop_shortcut_available").value, Json(true));
  EXPECT_TRUE(harness_->runtime()->stop_shortcut_registered.load());
}

TEST_F(Dispatcher, ExitAppStopsAndAsksForExitCodeZero) {
  auto answer = harness_->call("exit_app");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(harness_->backend().exit_code(), 0);
  EXPECT_EQ(harness_->runtime()->task_generation->load(), 1u);
}

TEST(DispatcherWithoutState, CommandsTakingStateAnswerTheShellsText) {
  const auto folder = std::filesystem::temp_directory_path() / ("dorv-nostate-" + std::to_string(::getpid()));
  HarnessApp harness(testing::with_data_dir(folder));  // never started: no state registered
  for (const std::string name : {"exit_app", "stop_shortcut_available", "stop_all"}) {
    auto answer = harness.call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(shell::state_not_managed_message("state", name)));
  }
  EXPECT_FALSE(harness.backend().exit_code().has_value()) << "nothing was stopped or exited";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dorv
