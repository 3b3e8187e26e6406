#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "account/account_client.h"
#include "account/account_vault_entry.h"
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

// Commands whose subsystem is not in this build: each later step takes names off this list.
const std::set<std::string> kNotYetBuilt = [] {
  std::set<std::string> names;
  for (const CommandEntry& entry : command_table()) names.insert(std::string(entry.name));
  for (const char* built : {"stop_all",
                            "exit_app",
                            "forget_page_storage",
                            "held_page_storage",
                            "page_storage_written_back",
                            "stop_shortcut_available",
                            "resize_panel",
                            "remember_look",
                            "autostart_get",
                            "autostart_set",
                            "app_open_link",
                            "cursor_position",
                            "set_desktop_enabled",
                            "get_memory",
                            "save_memory",
                            "list_connections",
                            "remove_connection",
                            "configure_connection",
                            "get_routing_policy",
                            "set_routing_policy",
                            "diagnostic_report",
                            "connect_key",
                            "recheck_connection",
                            "routing_preview",
                            "ask",
                            "oauth_connections",
                            "connect_oauth",
                            "disconnect_oauth",
                            "approve_action",
                            "run_workbench",
                            "tool_availability",
                            "browser_engines",
                            "browser_profiles",
                            "chrome_profiles",
                            "account_disconnect",
                            "account_poll",
                            "account_start",
                            "account_status",
                            "app_open_update",
                            "open_setup_link",
                            "open_social_website",
                            "social_signin_ready",
                            "desktop_options",
                            "desktop_preview",
                            "start_desktop",
                            "continue_desktop",
                            "social_accounts",
                            "connect_social",
                            "disconnect_social",
                            "discover_bot_chats",
                            "check_social_target",
                            "configure_bot",
                            "chat_load",
                            "chat_save",
                            "chat_delete",
                            "app_release"}) {
    names.erase(built);
  }
  // The studio's pictures and posts.
  for (const char* built : {"image_models", "generate_image", "set_bot_photo", "social_publish"}) names.erase(built);
  // The stored OAuth accounts over the network.
  for (const char* built : {"inspect_oauth", "publish_x"}) names.erase(built);
  // A file dropped on the panel by another program.
  names.erase("read_dropped_file");
  // The bot package written into Downloads.
  names.erase("export_bot");
  return names;
}();

// Holds every task worker until released, so that no launched task can start before then.
class HeldWorkers {
 public:
  HeldWorkers() {
    const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) {
      // Each worker keeps the gate alive itself: it still relocks the mutex after the release, which
      // may come after this object is gone.
      AsyncRuntime::shared().spawn([gate = gate_] {
        ++gate->holding;
        std::unique_lock lock(gate->mutex);
        gate->released.wait(lock, [&gate] { return gate->release; });
      });
    }
    while (gate_->holding < static_cast<int>(workers)) std::this_thread::yield();
  }
  ~HeldWorkers() { release(); }
  void release() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->release = true;
    }
    gate_->released.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> holding = 0;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// One call handed straight to the dispatcher; the answer lands here from whichever thread gives it.
struct DirectCall {
  std::mutex mutex;
  std::condition_variable came;
  std::optional<testing::HarnessAnswer> answer;
  std::thread::id answered_on;

  shell::Invocation invocation(const std::string& command, Json args) {
    return shell::Invocation{shell::InvokeMessage{command, std::move(args), {"main"}},
                             shell::Responder(std::make_shared<shell::detail::CallState>([this](bool ok, Json value) {
                               std::lock_guard lock(mutex);
                               answer = testing::HarnessAnswer{ok, std::move(value)};
                               answered_on = std::this_thread::get_id();
                               came.notify_all();
                             })),
                             {}};
  }
  bool answered() {
    std::lock_guard lock(mutex);
    return answer.has_value();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return came.wait_for(lock, limit, [&] { return answer.has_value(); });
  }
};

// A test's own commands, one per route and failure shape, run by the program's dispatcher.
std::atomic<std::thread::id> g_body_thread;

Result<Json> answer_where_it_ran(CommandCall& call) {
  g_body_thread = std::this_thread::get_id();
  return Json(call.string("text"));
}

struct NotAStdException {};

Result<Json> throw_non_std(CommandCall&) { throw NotAStdException{}; }
Result<Json> throw_std(CommandCall&) { throw std::runtime_error("internal detail"); }
Result<Json> answer_non_utf8_member(CommandCall&) { return Json{{"ok", "fine"}, {"name", "bad \xFF text"}}; }
Result<Json> answer_non_utf8_text(CommandCall&) { return Json("bad \xFF text"); }
Result<Json> answer_non_utf8_deep(CommandCall&) {
  return Json{{"ok", "fine"}, {"list", Json::array({Json{{"fine", 1}}, Json{{"bad \xFF key", 2}}})}};
}

// A body that waits to be let go and then reads the App it was called on, as bodies do.
struct HeldBody {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
  bool finished = false;
  std::string identifier;
  bool state_found = false;
  bool window_found = false;

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered > 0; });
  }
  void wait_finished() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished; });
  }
};
HeldBody* g_held_body = nullptr;

Result<Json> wait_then_read_the_app(CommandCall& call) {
  HeldBody& body = *g_held_body;
  {
    std::unique_lock lock(body.mutex);
    ++body.entered;
    body.changed.notify_all();
    body.changed.wait(lock, [&] { return body.released; });
  }
  shell::App& app = call.app();
  std::string identifier = app.context().package.identifier;
  const bool state_found = app.try_state<Runtime>() != nullptr;
  const bool window_found = app.window("main") != nullptr;
  (void)app.emit("dorv-progress", Json("late"));
  std::lock_guard lock(body.mutex);
  body.identifier = std::move(identifier);
  body.state_found = state_found;
  body.window_found = window_found;
  body.finished = true;
  body.changed.notify_all();
  return Json(nullptr);
}

constexpr ArgumentEntry kText[] = {{"text", ArgKind::String}};
constexpr std::span<const ArgumentEntry> kNoKeys;

constexpr CommandEntry kTestCommands[] = {
    {"test_answer_non_utf8_deep", kNoKeys, kNoImplicit, Route::Task, answer_non_utf8_deep},
    {"test_answer_non_utf8_member", kNoKeys, kNoImplicit, Route::Inline, answer_non_utf8_member},
    {"test_answer_non_utf8_text", kNoKeys, kNoImplicit, Route::Launch, answer_non_utf8_text},
    {"test_held_task", kNoKeys, kNoImplicit, Route::Task, wait_then_read_the_app},
    {"test_inline", kText, kNoImplicit, Route::Inline, answer_where_it_ran},
    {"test_launch", kText, kNoImplicit, Route::Launch, answer_where_it_ran},
    {"test_task", kText, kNoImplicit, Route::Task, answer_where_it_ran},
    {"test_throw_non_std_inline", kNoKeys, kNoImplicit, Route::Inline, throw_non_std},
    {"test_throw_non_std_launch", kNoKeys, kNoImplicit, Route::Launch, throw_non_std},
    {"test_throw_non_std_task", kNoKeys, kNoImplicit, Route::Task, throw_non_std},
    {"test_throw_std_task", kNoKeys, kNoImplicit, Route::Task, throw_std},
    {"test_wrapper", kText, kNoImplicit, Route::Wrapper, answer_where_it_ran},
};
static_assert(std::ranges::is_sorted(kTestCommands, {}, &CommandEntry::name));

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every provider host leads to a closed loopback port: a call that reaches the network fails at
    // once instead of waiting on the outside world.
    auto options = testing::with_data_dir(folder_);
    for (Provider provider : kAllProviders) {
      options.http.connect_to.push_back(fmt::format("{}:443:127.0.0.1:{}", provider_host(provider), closed_port_));
    }
    options.http.connect_to.push_back(fmt::format("account.dorv.app:443:127.0.0.1:{}", closed_port_));
    harness_ = std::make_unique<HarnessApp>(std::move(options), kTestCommands);
    ASSERT_TRUE(harness_->start());
  }
  void TearDown() override { harness_.reset(); }
  bool dispatch_command_with_tests(shell::Invocation&& invocation) {
    return dispatch_from(kTestCommands, harness_->app(), std::move(invocation));
  }
  test::TempFolder temp_{"dorv-app"};
  const std::filesystem::path& folder_ = temp_.path();
  const int closed_port_ = test::closed_loopback_port();
  std::unique_ptr<HarnessApp> harness_;
};

std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "String";
    case ArgKind::Bool: return "Bool";
    case ArgKind::OptionalString: return "OptionalString";
    case ArgKind::OptionalBool: return "OptionalBool";
    case ArgKind::OptionalNumber: return "OptionalNumber";
    case ArgKind::Value: return "Value";
    case ArgKind::Record: return "Record";
    case ArgKind::OptionalRecord: return "OptionalRecord";
  }
  return "unknown";
}

std::string route_name(Route route) {
  switch (route) {
    case Route::Inline: return "Inline";
    case Route::Wrapper: return "Wrapper";
    case Route::Launch: return "Launch";
    case Route::Task: return "Task";
  }
  return "unknown";
}

// The build writes the table from commands.json, and the page's types are written from the same
// file; read back from the table the program decodes with, the file must come out as it is written,
// with every key in decoding order.
TEST(CommandTable, IsTheOneTheCommandsFileLists) {
  std::ifstream file(DORV_COMMANDS_FILE);
  ASSERT_TRUE(file) << DORV_COMMANDS_FILE;
  const auto listed = nlohmann::ordered_json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  nlohmann::ordered_json table = nlohmann::ordered_json::object();
  for (const CommandEntry& entry : command_table()) {
    nlohmann::ordered_json row = {{"route", route_name(entry.route)}};
    nlohmann::ordered_json implicit = nlohmann::ordered_json::array();
    if (entry.implicit & kWindow) implicit.push_back("window");
    if (entry.implicit & kAppHandle) implicit.push_back("app");
    if (entry.implicit & kState) implicit.push_back("state");
    if (!implicit.empty()) row["implicit"] = implicit;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
    for (const ArgumentEntry& argument : entry.arguments) {
      arguments[std::string(argument.key)] = kind_name(argument.kind);
    }
    if (!arguments.empty()) row["arguments"] = arguments;
    table[std::string(entry.name)] = row;
  }
  EXPECT_EQ(listed.dump(2), table.dump(2));
}

TEST(CommandTable, MatchesNamesExactly) {
  for (const CommandEntry& listed : command_table()) {
    const std::string name(listed.name);
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry, &listed);
    const std::string capitalised = std::string(1, char(std::toupper(name[0]))) + name.substr(1);
    for (const std::string& variant :
         {name + " ", name + "_", " " + name, capitalised, name.substr(0, name.size() - 1)}) {
      EXPECT_EQ(find_command(variant), nullptr) << "'" << variant << "'";
    }
  }
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command("stop-all"), nullptr);
}

TEST_F(Dispatcher, SynchronousRoutesAnswerOnTheCallingThreadBeforeReturning) {
  HeldWorkers held;  // nothing may run on a worker
  for (const std::string command : {"test_inline", "test_wrapper"}) {
    SCOPED_TRACE(command);
    DirectCall call;
    g_body_thread = std::thread::id();
    ASSERT_TRUE(dispatch_command_with_tests(call.invocation(command, {{"text", command}})));
    ASSERT_TRUE(call.answered()) << "answered before the dispatcher returned";
    EXPECT_EQ(call.answer->value, Json(command));
    EXPECT_EQ(g_body_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(call.answered_on, std::this_thread::get_id());

    // Decoding failures of a synchronous route are answered there and then as well.
    DirectCall refused;
    ASSERT_TRUE(dispatch_command_with_tests(refused.invocation(command, Json::object())));
    ASSERT_TRUE(refused.answered());
    EXPECT_EQ(refused.answer->value, Json(missing_key_message(command, "text")));
  }
}

TEST_F(Dispatcher, AsynchronousRoutesReturnAtOnceAndDecodeAndRunOnAWorker) {
  for (const std::string command : {"test_launch", "test_task"}) {
    SCOPED_TRACE(command);
    HeldWorkers held;
    DirectCall call;
    DirectCall refused;
    g_body_thread = std::thread::id();
    ASSERT_TRUE(dispatch_command_with_tests(call.invocation(command, {{"text", command}})));
    // Even a call whose arguments do not decode is left to its task: nothing is decoded here.
    ASSERT_TRUE(dispatch_command_with_tests(refused.invocation(command, Json::object())));
    EXPECT_FALSE(call.answered()) << "the dispatcher returned before the task ran";
    EXPECT_FALSE(refused.answered());
    held.release();
    ASSERT_TRUE(call.wait());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(call.answer->value, Json(command));
    EXPECT_NE(g_body_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(refused.answer->value, Json(missing_key_message(command, "text")));
  }
}

TEST_F(Dispatcher, EveryCommandOfTheProgramFollowsTheKindOfItsRoute) {
  // A command that reaches the network, the model or a tool must never hold the event loop.
  const std::set<std::string> long_running = {
      "approve_action",      "ask",           "connect_key",    "recheck_connection",
      "routing_preview",     "run_workbench", "connect_social", "discover_bot_chats",
      "check_social_target", "configure_bot"};
  HeldWorkers held;
  std::vector<std::unique_ptr<DirectCall>> launched;
  for (const CommandEntry& entry : command_table()) {
    // exit_app ends the loop; app_open_update would start the session's real browser.
    if (entry.name == "exit_app" || entry.name == "app_open_update") continue;
    const std::string name(entry.name);
    SCOPED_TRACE(name);
    auto call = std::make_unique<DirectCall>();
    ASSERT_TRUE(dispatch_command(harness_->app(), call->invocation(name, Json::object())));
    const bool synchronous = entry.route == Route::Inline || entry.route == Route::Wrapper;
    EXPECT_EQ(call->answered(), synchronous);
    if (long_running.contains(name)) {
      EXPECT_FALSE(synchronous);
    }
    if (!synchronous) launched.push_back(std::move(call));
  }
  held.release();
  for (auto& call : launched) EXPECT_TRUE(call->wait());
}

TEST_F(Dispatcher, ABodyThatThrowsAnythingAnswersAFailureAndTheNextCallWorks) {
  for (const std::string command :
       {"test_throw_non_std_inline", "test_throw_non_std_launch", "test_throw_non_std_task", "test_throw_std_task"}) {
    SCOPED_TRACE(command);
    auto thrown = harness_->call(command);
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.value, Json(kFailedUnexpectedly));
    auto next = harness_->call("test_launch", {{"text", "still here"}});
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.value, Json("still here"));
  }
  EXPECT_TRUE(harness_->call("stop_all").ok);
}

TEST_F(Dispatcher, AnAnswerThatCannotBeWrittenNamesTheCommandAndTheKeyNotTheWritersText) {
  auto member = harness_->call("test_answer_non_utf8_member");
  EXPECT_FALSE(member.ok);
  EXPECT_EQ(member.value, Json(unwritable_answer_message("test_answer_non_utf8_member", "name")));
  EXPECT_NE(member.value.get<std::string>().find("`name`"), std::string::npos);
  auto text = harness_->call("test_answer_non_utf8_text");
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.value, Json(unwritable_answer_message("test_answer_non_utf8_text", "")));
  // A member name deep inside a member counts as much as a text.
  auto deep = harness_->call("test_answer_non_utf8_deep");
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.value, Json(unwritable_answer_message("test_answer_non_utf8_deep", "list")));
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
      {"resize_panel",
       {{"open", true}, {"chat", false}, {"height", "x"}},
       wrong_type_message("resize_panel", "height", "a string", "a number")},
      {"save_memory",
       {{"notes", "n"}, {"enabled", 1}},
       wrong_type_message("save_memory", "enabled", "a number", "a boolean")},
      {"save_memory",
       {{"notes", "n"}, {"enabled", "true"}},
       wrong_type_message("save_memory", "enabled", "a string", "a boolean")},
      {"configure_connection",
       {{"id", "c"}, {"costMode", "paid"}},
       missing_key_message("configure_connection", "quotaGroup")},
      {"chat_load", {{"id", 5}}, wrong_type_message("chat_load", "id", "a number", "a string")},
      {"chat_load", {{"id", nullptr}}, ""},
      {"chat_load", Json::object(), ""},
      {"connect_key", {{"key", "k"}}, missing_key_message("connect_key", "nickname")},
      {"start_desktop",
       {{"taskId", "t"},
        {"text", "x"},
        {"connectionId", "c"},
        {"model", "m"},
        {"approved", true},
        {"autoRoute", "yes"}},
       wrong_type_message("start_desktop", "autoRoute", "a string", "a boolean")},
      {"start_desktop",
       {{"taskId", "t"},
        {"text", "x"},
        {"connectionId", "c"},
        {"model", "m"},
        {"approved", true},
        {"browser", nullptr}},
       // Past decoding: the body's first check answers.
       "Turn on Desktop control below the chat to allow screen, mouse and keyboard access."},
      {"ask", {{"text", "hi"}}, missing_key_message("ask", "taskId")},
      // Records the command cannot do without are refused here; optional ones may be left out.
      {"set_routing_policy", Json::object(), missing_key_message("set_routing_policy", "policy")},
      {"run_workbench", {{"kind", "github"}, {"reviewed", true}}, missing_key_message("run_workbench", "request")},
      {"export_bot", {{"id", "bot"}}, missing_key_message("export_bot", "config")},
      {"export_bot", {{"config", Json::object()}}, missing_key_message("export_bot", "id")},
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
      // Past decoding, the body answers: a value, (until its subsystem lands) the placeholder, or
      // the account's own refusal: no keyring, no device paired, a checked id, no service there.
      if (!answer.ok) {
        const std::set<Json> past_decoding = {Json(kNotAvailableYet), Json(kAccountStorageUnavailable),
                                              Json(kSignInFirst), Json("Invalid conversation"),
                                              Json(kAccountUnreachable)};
        EXPECT_TRUE(past_decoding.contains(answer.value)) << c.command << " " << c.args << " " << answer.value;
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
  for (const Case& c : {Case{"set_routing_policy", "policy"}, Case{"run_workbench", "request"}, Case{"ask", "history"},
                        Case{"chat_save", "messages"}}) {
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
                         [slot](bool ok, const Json& value) {
                           *slot = testing::HarnessAnswer{ok, value};
                         });
  ASSERT_TRUE(harness_->run_until([&] { return slot->has_value(); }));
  EXPECT_EQ((*slot)->value, Json(bytes_body_message("save_memory", "notes")));
}

TEST_F(Dispatcher, ImplicitArgumentsComeLast) {
  // A call from no window fails on the window, after its keys decoded.
  auto slot = std::make_shared<std::optional<testing::HarnessAnswer>>();
  harness_->app().invoke(shell::InvokeMessage{"set_desktop_enabled", Json{{"enabled", true}}, {""}},
                         [slot](bool ok, const Json& value) {
                           *slot = testing::HarnessAnswer{ok, value};
                         });
  ASSERT_TRUE(harness_->run_until([&] { return slot->has_value(); }));
  EXPECT_EQ((*slot)->value, Json(not_a_window_message("set_desktop_enabled")));
}

TEST_F(Dispatcher, CommandsNotYetBuiltAnswerThePlaceholder) {
  std::set<std::string> placeholder;
  for (const CommandEntry& entry : command_table()) {
    // exit_app ends the loop; app_open_update would start the session's real browser (its opener
    // is tested with a recording browser in the desktop command tests), and account_start would
    // also ask the real account service first (it is tested against the fake in the account tests).
    if (entry.name == "exit_app" || entry.name == "app_open_update" || entry.name == "account_start") continue;
    // Well-formed arguments for every kind, so each call reaches its body. The text names nothing
    // a command could find: the session's keyring is shared with tests running beside this one,
    // and "x" is an OAuth provider whose entry `disconnect_oauth` would erase under them.
    Json args = Json::object();
    for (const ArgumentEntry& argument : entry.arguments) {
      switch (argument.kind) {
        case ArgKind::String: args[std::string(argument.key)] = "dorv-test-names-nothing"; break;
        case ArgKind::Bool: args[std::string(argument.key)] = false; break;
        case ArgKind::Value: args[std::string(argument.key)] = nullptr; break;
        case ArgKind::Record: args[std::string(argument.key)] = Json::object(); break;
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
    // is tested with a recording browser in the desktop command tests), and account_start would
    // also ask the real account service first (it is tested against the fake in the account tests).
    if (entry.name == "exit_app" || entry.name == "app_open_update" || entry.name == "account_start") continue;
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
  EXPECT_EQ(answers.size(), command_table().size() - 3);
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
  // Without its policy the call is refused before the body, which would stop running work first.
  EXPECT_EQ(harness_->call("set_routing_policy", Json::object()).value,
            Json(missing_key_message("set_routing_policy", "policy")));
  EXPECT_EQ(harness_->runtime()->task_generation->load(), 1u);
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

// The program ends (its App goes) while a command's task still runs: the task, let go then, reads
// the App whole, and the App's end waits for it.
TEST_F(Dispatcher, ATaskStillRunningAsTheAppEndsReadsItWhole) {
  HeldBody body;
  g_held_body = &body;
  (void)harness_->call_async("test_held_task");
  body.wait_entered();
  const std::shared_ptr<shell::TaskGate> gate = harness_->app().task_gate();
  std::atomic<bool> ended = false;
  std::thread ending([&] {
    harness_.reset();
    ended = true;
  });
  // The App's end has begun once its gate lets nothing in.
  while (gate->enter()) std::this_thread::yield();
  EXPECT_FALSE(ended) << "the App ended before the task returned";
  body.release();
  ending.join();
  body.wait_finished();
  EXPECT_EQ(body.identifier, "app.dorv.companion");
  EXPECT_TRUE(body.state_found);
  EXPECT_TRUE(body.window_found);
}

// A task that had not started when the App began to end never runs its body: its call is dropped.
TEST_F(Dispatcher, ATaskStartingOnceTheAppIsEndingTouchesNothing) {
  HeldBody body;
  body.released = true;
  g_held_body = &body;
  HeldWorkers held;
  DirectCall call;
  ASSERT_TRUE(dispatch_command_with_tests(call.invocation("test_held_task", Json::object())));
  harness_.reset();
  held.release();
  ASSERT_TRUE(call.wait());
  EXPECT_FALSE(call.answer->ok);
  EXPECT_EQ(call.answer->value, Json(shell::kDroppedResponderMessage));
  std::lock_guard lock(body.mutex);
  EXPECT_EQ(body.entered, 0);
}

// A task that has not returned within the grace still reads what the App holds: the process ends
// there, with the code the loop ended with, and frees none of it.
TEST(DispatcherDeathTest, ATaskOutlastingTheGraceEndsTheProcessWithTheLoopsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto end_while_a_task_runs = [] {
    HeldBody body;
    g_held_body = &body;
    shell::Builder builder;
    builder.invoke_handler([](shell::App& app, shell::Invocation&& invocation) {
      return dispatch_from(kTestCommands, app, std::move(invocation));
    });
    auto app = builder.build(shell::AppContext{}, std::make_unique<shell::HeadlessBackend>());
    if (!app) std::exit(90);
    (*app)->invoke(shell::InvokeMessage{"test_held_task", Json::object(), {"main"}}, [](bool, const Json&) {});
    body.wait_entered();
    (*app)->exit(7);
    if ((*app)->run() != 7) std::exit(91);
    app->reset();
    // Reached only when the App went while the task runs: the task now reads freed memory.
    body.release();
    body.wait_finished();
    std::exit(0);
  };
  EXPECT_EXIT(end_while_a_task_runs(), ::testing::ExitedWithCode(7), "a command was still running");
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
