#include <gtest/gtest.h>

#include "shell/builtins.h"
#include "shell_fixture.h"

namespace dorv::shell {
namespace {

using testing::HeadlessApp;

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
    const BuiltinCommand* command = find_builtin(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    EXPECT_EQ(builtin_allowed(security, "main", true, *command), c.allowed) << c.command;
    // The capability names only the window "main" and only the app's own content.
    EXPECT_FALSE(builtin_allowed(security, "other", true, *command)) << c.command;
    EXPECT_FALSE(builtin_allowed(security, "main", false, *command)) << c.command;
  }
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

  const auto before = shell.app().window("main")->outer_position().value();
  auto moved = shell.call("shell:window.set_position", {{"x", 300}, {"y", 400}});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_FALSE(moved[0].ok);
  EXPECT_EQ(moved[0].value, Json(builtin_refused_message("shell:window.set_position", "main")));
  EXPECT_EQ(shell.app().window("main")->outer_position().value(), before);

  auto unknown = shell.call("shell:window.teleport");
  EXPECT_FALSE(unknown.at(0).ok);
  EXPECT_EQ(unknown[0].value, Json("Command shell:window.teleport not found"));

  // Built-ins need a calling window: the capability names windows.
  auto nowhere = shell.call("shell:app.version", Json::object(), "");
  EXPECT_FALSE(nowhere.at(0).ok);
}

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

}  // namespace
}  // namespace dorv::shell
