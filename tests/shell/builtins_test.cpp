/*
 * Checks the shell's built-in commands at three levels: the permission decision by itself, the
 * answer a page gets through the command channel, and the delivery of emitted events to windows.
 * The permission tests start from the default panel settings, while later tests widen a copy of
 * the context before handing it to the headless app. A call passes the capability check for its
 * window label first, then the command's own argument and window checks, and comes back as a list
 * of answers with a success flag and a JSON value. State in the headless windows carries over from
 * one call to the next, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "shell/builtins.h"
#include "shell/renderer_choice.h"
#include "shell_fixture.h"

namespace dorv::shell {
namespace {

using testing::HeadlessApp;

// Asks the permission functions directly, with no app running. `allowed` holds for window "main"
// with local content; the same command must be refused as soon as either the label or the content
// origin differs.
TEST(Capability, GrantsTheDefaultSetsAndDraggingAndNothingElse) {
  struct Case {
    std::string command;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"shell:app.name", true},
      {"shell:app.version", true},
      {"shell:app.identifier", true},
      {"shell:event.listen", true},
      {"shell:event.unlisten", true},
      {"shell:window.inner_size", true},
      {"shell:window.scale_factor", true},
      {"shell:window.cursor_position", true},
      {"shell:window.start_dragging", true},
      {"shell:window.set_position", false},
      {"shell:window.set_size", false},
      {"shell:window.set_always_on_top", false},
  };
  const SecurityConfig security = testing::panel_security();
  for (const Case& c : cases) {
    // The lookup gives a pointer that is dereferenced below, so an unknown name has to end the
    // test here.
    const BuiltinCommand* command = find_builtin(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    EXPECT_EQ(builtin_allowed(security, "main", PageContent::Local, *command), c.allowed) << c.command;
    // The capability names only the window "main" and only the app's own content.
    EXPECT_FALSE(builtin_allowed(security, "other", PageContent::Local, *command)) << c.command;
    EXPECT_FALSE(builtin_allowed(security, "main", PageContent::Remote, *command)) << c.command;
  }
  // Shows how a permission name derives from a command: the "shell:" prefix goes, "allow-" is put
  // before the action and underscores become hyphens. Capabilities list permissions in this form.
  EXPECT_EQ(allow_permission(*find_builtin("shell:window.start_dragging")), "window:allow-start-dragging");
}

TEST(Capability, GrantedBuiltinPassesAndRefusedOneIsRejectedThroughTheChannel) {
  HeadlessApp shell;
  auto version = shell.call("shell:app.version");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_TRUE(version[0].ok);
  EXPECT_EQ(version[0].value, Json("0.10.19"));

  auto drag = shell.call("shell:window.start_dragging");
  ASSERT_TRUE(drag.at(0).ok) << drag[0].value;
  EXPECT_EQ(shell.backend().headless_window("main")->drag_count(), 1);

  // The position is read before the refused call, so the comparison afterwards shows that the
  // refusal also left the window where it was.
  const auto before = shell.app().window("main")->outer_position().value();
  auto moved = shell.call("shell:window.set_position", {{"x", 300}, {"y", 400}});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].ok);
  EXPECT_EQ(moved[0].value, Json(builtin_refused_message("shell:window.set_position", "main")));
  EXPECT_EQ(shell.app().window("main")->outer_position().value(), before);

  // A name outside the table gets a "not found" text, distinct from the refusal of a known
  // command.
  auto unknown = shell.call("shell:window.teleport");
  EXPECT_FALSE(unknown.at(0).ok);
  EXPECT_EQ(unknown[0].value, Json("Command shell:window.teleport not found"));

  // Built-ins need a calling window: the capability names windows.
  auto nowhere = shell.call("shell:app.version", Json::object(), "");
  // The same command succeeded from "main" above, so the empty label alone causes this refusal.
  EXPECT_FALSE(nowhere.at(0).ok);
}

// The handler would accept and resolve whatever it is given, so a built-in leaking through would
// set the flag. One call is outside the default grant and one inside it, which covers both
// outcomes.
TEST(Capability, BuiltinsNeverReachTheCommandHandler) {
  bool reached = false;
  HeadlessApp shell([&](App&, Invocation&& call) {
    reached = true;
    call.responder.resolve(nullptr);
    return true;
  });
  shell.call("shell:window.set_size", {{"width", 10}, {"height", 10}});
  shell.call("shell:app.name");
  EXPECT_FALSE(reached);
}

// Every granted built-in answered through its row of the table, with the refusals of its arguments
// and of the window.
TEST(Builtins, EachCommandAnswersFromItsRow) {
  AppContext context = testing::panel_context();
  // The default grant leaves these three out. Without them the set_* rows below would be answered
  // with a permission refusal and never get to their argument checks.
  context.security.capabilities[0].permissions.insert(
      context.security.capabilities[0].permissions.end(),
      {"window:allow-set-position", "window:allow-set-size", "window:allow-set-always-on-top"});
  HeadlessApp shell({}, {}, {}, std::move(context));
  // Stays empty until the shell:app.ready row runs, so a callback that never came differs from one
  // with an empty label.
  std::optional<std::string> ready;
  shell.app().on_page_ready([&](const std::string& label) { ready = label; });
  const Json monitor = {
      {"name", "headless-0"},
      {"position", {{"x", 0}, {"y", 0}}},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}}},
      {"scaleFactor", 1.0}};
  struct Case {
    std::string command;
    Json args;
    bool ok;
    Json answer;
  };
  // Rows run in order against one window and build on each other: outer_position answers 0,0
  // before set_position and 30,40 after it, and inner_size goes from 520x120 to 600x200. Argument
  // types are strict: the string "7" is no handler id and the number 1 is no flag.
  const std::vector<Case> cases = {
      {"shell:app.name", Json::object(), true, "Dorv"},
      {"shell:app.version", Json::object(), true, "0.10.19"},
      {"shell:app.identifier", Json::object(), true, "app.dorv.companion"},
      {"shell:app.shell_version", Json::object(), true, "1.0.0"},
      {"shell:app.ready", Json::object(), true, nullptr},
      {"shell:event.listen", {{"event", "dorv-stopped"}, {"handler", 7}}, true, 7},
      {"shell:event.listen", {{"event", "no spaces"}, {"handler", 7}}, false, "Invalid event name"},
      {"shell:event.listen", {{"event", "dorv-stopped"}, {"handler", "7"}}, false, "Invalid event handler id"},
      {"shell:event.unlisten", {{"event", "dorv-stopped"}, {"eventId", 7}}, true, nullptr},
      {"shell:event.unlisten", {{"event", "dorv-stopped"}}, false, "Invalid event handler id"},
      {"shell:event.emit", {{"event", "dorv-progress"}, {"payload", 1}}, true, nullptr},
      {"shell:event.emit", Json::array(), false, "Invalid event name"},
      {"shell:event.emit_to", {{"event", "dorv-progress"}, {"target", "main"}}, true, nullptr},
      {"shell:event.emit_to", {{"event", "dorv-progress"}, {"target", 1}}, false, "Invalid event target"},
      {"shell:event.emit_to", {{"event", "dorv-progress"}, {"target", "other"}}, false, "No window labelled \"other\""},
      {"shell:window.scale_factor", Json::object(), true, 1.0},
      {"shell:window.inner_size", Json::object(), true, {{"width", 520}, {"height", 120}}},
      {"shell:window.outer_size", Json::object(), true, {{"width", 520}, {"height", 120}}},
      {"shell:window.outer_position", Json::object(), true, {{"x", 0}, {"y", 0}}},
      {"shell:window.is_decorated", Json::object(), true, false},
      {"shell:window.is_resizable", Json::object(), true, true},
      {"shell:window.is_visible", Json::object(), true, true},
      {"shell:window.title", Json::object(), true, "Dorv"},
      {"shell:window.current_monitor", Json::object(), true, monitor},
      {"shell:window.primary_monitor", Json::object(), true, monitor},
      {"shell:window.available_monitors", Json::object(), true, Json::array({monitor})},
      {"shell:window.cursor_position", Json::object(), true, nullptr},
      {"shell:window.start_dragging", Json::object(), true, nullptr},
      {"shell:window.set_position", {{"x", 30}, {"y", 40}}, true, nullptr},
      {"shell:window.set_position", {{"x", 30}}, false, "Invalid window geometry"},
      {"shell:window.outer_position", Json::object(), true, {{"x", 30}, {"y", 40}}},
      {"shell:window.set_size", {{"width", 600}, {"height", 200}}, true, nullptr},
      {"shell:window.set_size", {{"width", "600"}, {"height", 200}}, false, "Invalid window geometry"},
      {"shell:window.inner_size", Json::object(), true, {{"width", 600}, {"height", 200}}},
      {"shell:window.set_always_on_top", {{"alwaysOnTop", true}}, true, nullptr},
      {"shell:window.set_always_on_top", {{"alwaysOnTop", 1}}, false, "Invalid always-on-top flag"},
  };
  for (const Case& c : cases) {
    auto answers = shell.call(c.command, c.args);
    ASSERT_EQ(answers.size(), 1u) << c.command;
    EXPECT_EQ(answers[0].ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(answers[0].value, c.answer) << c.command << " " << c.args;
  }
  EXPECT_EQ(ready, "main");
  // The renderer's kind is the machine's: it is the one the shell chose.
  EXPECT_EQ(shell.call("shell:app.renderer").at(0).value, Json(renderer_in_use().software ? "software" : "hardware"));
  // The setters and the drag answer null, so their effect has to be read from the window itself.
  // The single start_dragging row accounts for the count of 1.
  auto window = shell.backend().headless_window("main");
  EXPECT_TRUE(window->always_on_top());
  EXPECT_EQ(window->drag_count(), 1);

  // A window that refuses the query or the change answers with its own error.
  window->fail("outer_size");
  // Both operations succeeded in the table, so the failures are set only after it has run.
  window->fail("set_position");
  EXPECT_EQ(shell.call("shell:window.outer_size").at(0).value, Json("The window refused outer_size"));
  EXPECT_EQ(shell.call("shell:window.set_position", {{"x", 1}, {"y", 2}}).at(0).value,
            Json("The window refused set_position"));
  // A web view that is no window of the application gets no window built-in.
  context = testing::panel_context();
  // The label is granted but no window carries it. The call therefore passes the capability check
  // and fails at the window lookup, while shell:app.name, which needs no window, still answers.
  context.security.capabilities[0].windows.push_back("ghost");
  HeadlessApp haunted({}, {}, {}, std::move(context));
  EXPECT_EQ(haunted.call("shell:window.title", Json::object(), "ghost").at(0).value,
            Json("The calling web view is not a window of the application"));
  EXPECT_EQ(haunted.call("shell:app.name", Json::object(), "ghost").at(0).value, Json("Dorv"));
}

// A page's emit reaches each listening window once; an emit to one window reaches that window
// once and no other.
TEST(Builtins, EventsReachEachListeningWindowOnce) {
  AppContext context = testing::panel_context();
  WindowConfig side = context.windows[0];
  side.label = "side";
  context.windows.push_back(side);
  // The second window must be named in the capability too, or its listen call below would be
  // refused.
  context.security.capabilities[0].windows.push_back("side");
  HeadlessApp shell({}, {}, {}, std::move(context));
  // Both windows register the same handler id, so deliveries are told apart by label.
  for (const std::string label : {"main", "side"}) {
    ASSERT_TRUE(shell.call("shell:event.listen", {{"event", "dorv-progress"}, {"handler", 3}}, label).at(0).ok);
  }
  struct Case {
    const char* name;
    std::string command;
    Json args;
    std::vector<std::string> reached;
  };
  const std::vector<Case> cases = {
      {"emit to main",
       "shell:event.emit_to",
       {{"event", "dorv-progress"}, {"target", "main"}, {"payload", 1}},
       {"main"}},
      {"emit to side",
       "shell:event.emit_to",
       {{"event", "dorv-progress"}, {"target", "side"}, {"payload", 2}},
       {"side"}},
      {"emit to all", "shell:event.emit", {{"event", "dorv-progress"}, {"payload", 3}}, {"main", "side"}},
      {"emit to a window that is not there",
       "shell:event.emit_to",
       {{"event", "dorv-progress"}, {"target", "other"}, {"payload", 4}},
       {}},
  };
  for (const Case& c : cases) {
    // The delivery log keeps growing, so each case reads from where the last one ended: the cases
    // add 1, 1, 2 and 0 entries and start at 0, 1, 2 and 4.
    const std::size_t before = shell.backend().delivered_events().size();
    shell.call(c.command, c.args);
    // Pending backend work runs before the log is read, or a delivery still waiting would be
    // missed.
    shell.backend().run_pending();
    const auto delivered = shell.backend().delivered_events();
    std::vector<std::string> reached;
    for (std::size_t i = before; i < delivered.size(); ++i) {
      // Payloads differ per case, so a delivery left over from an earlier case would show up here.
      EXPECT_EQ(delivered[i].payload, c.args["payload"]) << c.name;
      EXPECT_EQ(delivered[i].handler_ids, std::vector<std::int64_t>{3}) << c.name;
      reached.push_back(delivered[i].label);
    }
    // Delivery order between windows is not checked; `expected` lists must therefore be written in
    // sorted order.
    std::ranges::sort(reached);
    EXPECT_EQ(reached, c.reached) << c.name;
  }
}

}  // namespace
}  // namespace dorv::shell
