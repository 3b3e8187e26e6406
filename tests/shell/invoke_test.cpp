/*
 * Drives an App on a headless back-end and follows a page's call from message text to answer. The
 * handler lambda gets an Invocation and returns true to claim the command or false to leave it to
 * the shell; the Responder inside carries the answer, and may be moved out to answer later from
 * another thread. Work queued for the main loop runs in run_pending, so tests call it before they
 * look at what was delivered. The later tests use the same fixture for events, managed state,
 * set-up, the data folder and shortcuts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "common/message_json.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell_fixture.h"

namespace dorv::shell {
namespace {

using testing::Answer;
using testing::HeadlessApp;

// The return value tells the caller whether its answer was taken. The first resolve gets true; the
// second resolve and the reject get false and must not replace the value already given.
TEST(Responder, AnswersExactlyOnceFromAWorkerThread) {
  std::vector<std::thread> workers;
  HeadlessApp shell([&](App&, Invocation&& call) {
    workers.emplace_back([responder = std::move(call.responder)]() mutable {
      EXPECT_TRUE(responder.resolve(Json{{"from", "worker"}}));
      EXPECT_FALSE(responder.resolve(Json("again")));
      EXPECT_FALSE(responder.reject("and a failure"));
    });
    return true;
  });
  auto answers = shell.call("work");
  // Joining comes before the assertions because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the program.
  for (auto& worker : workers) worker.join();
  shell.backend().run_pending();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, (Json{{"from", "worker"}}));
}

// Moving the responder into an optional outside the handler keeps the call open after dispatch has
// returned. Resetting the optional destroys the responder, and that destruction is what produces
// the failure.
TEST(Responder, DroppedWithoutAnswerAnswersAFailure) {
  std::optional<Responder> kept;
  HeadlessApp shell([&](App&, Invocation&& call) {
    kept.emplace(std::move(call.responder));
    return true;
  });
  // The callback shares ownership of the vector, because the answer comes long after invoke has
  // returned.
  auto answers = std::make_shared<std::vector<Answer>>();
  shell.app().invoke(InvokeMessage{"later", Json::object(), {"main"}}, [answers](bool ok, const Json& value) {
    answers->push_back({ok, value});
  });
  // The queue is emptied before the check, so an empty result means that no answer was made, not
  // that one is still waiting to be delivered.
  shell.backend().run_pending();
  EXPECT_TRUE(answers->empty()) << "the call stays open while its responder lives";
  kept.reset();
  shell.settle(answers);
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_FALSE((*answers)[0].ok);
  EXPECT_EQ((*answers)[0].value, Json(kDroppedResponderMessage));
}

TEST(Responder, MovedIntoAnotherResponderStillAnswersOnce) {
  HeadlessApp shell([&](App&, Invocation&& call) {
    // Three responders are destroyed when the handler returns, two of them moved from. Those two
    // must stay silent: if either still thought it owed an answer, a dropped failure would come
    // beside the 1.
    Responder first = std::move(call.responder);
    Responder second;
    second = std::move(first);
    second.resolve(1);
    return true;
  });
  auto answers = shell.call("move");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, Json(1));
}

// A command on a worker may finish after the program began to end: its answer, whichever way it
// comes, is dropped, and nothing touches the App or the back-end that are gone or going.
TEST(Responder, AnswersAfterTheAppIsGoneAreDropped) {
  const std::vector<std::function<void(Responder&)>> endings = {
      [](Responder& responder) { (void)responder.resolve(Json("late")); },
      [](Responder& responder) { (void)responder.reject("late failure"); },
      [](Responder& responder) { Responder dropped = std::move(responder); },
  };
  // The first round answers once the App is gone, the second while it is being destroyed.
  for (const bool during : {false, true}) {
    // Declared before the shell, so the responders outlive it even if an assertion leaves the
    // round early.
    std::vector<Responder> held;
    HeadlessApp shell([&](App&, Invocation&& call) {
      held.push_back(std::move(call.responder));
      return true;
    });
    auto delivered = std::make_shared<std::atomic<int>>(0);
    // This makes 150 calls. The parity of i picks the way in and i modulo 3 picks the ending, so
    // the six combinations come up 25 times each.
    for (std::size_t i = 0; i < endings.size() * 50; ++i) {
      // The counter is owned by the callbacks too, so one that is kept or run late still has a
      // valid target.
      auto count = [delivered](bool, const Json&) { ++*delivered; };
      if (i % 2 == 0) {
        shell.app().invoke(InvokeMessage{"held", Json::object(), {"main"}}, count);
      } else {
        shell.app().handle_page_message("main", true, R"({"cmd":"held","args":{}})", count);
      }
    }
    // The handler must have run for every call by now: the worker indexes this vector without a
    // lock, so nothing may be added once the thread starts.
    ASSERT_EQ(held.size(), endings.size() * 50);
    std::atomic<bool> go = false;
    std::thread worker([&] {
      while (!go) std::this_thread::yield();
      for (std::size_t i = 0; i < held.size(); ++i) endings[i % endings.size()](held[i]);
    });
    // The place where the flag is raised makes the two rounds differ. Raised here, the worker's
    // answers race with destroy; otherwise the worker spins until destroy has returned. The second
    // store below changes nothing in the racing round.
    if (during) go = true;
    shell.destroy();
    go = true;
    worker.join();
    EXPECT_EQ(*delivered, 0) << (during ? "while the App went" : "after the App went");
  }
}

TEST(Dispatch, UnrecognisedCommandIsAnsweredByTheShellNamingIt) {
  // Returning false leaves the responder unused inside the invocation. Its destruction must not
  // add a dropped failure to the shell's own answer, hence the check for exactly one.
  HeadlessApp shell([](App&, Invocation&&) { return false; });
  auto answers = shell.call("no_such_command");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].value, Json("Command no_such_command not found"));
}

// A page can send a command name of any length. The refusals that quote it (not found, failed,
// nested too deeply) quote a short prefix of it, control characters escaped before the cut, so an
// 8 MB name, of which JSON would write every control character as six bytes, gets a short answer.
TEST(Dispatch, RefusalsQuoteAHugeCommandNameShort) {
  // The name is 8,388,608 bytes, half of them control characters. Escaped at six bytes each, that
  // half alone would grow to 25,165,824 bytes.
  const std::string name = std::string(4 << 20, '\x01') + std::string(4 << 20, 'x');
  // The expected prefix is ten whole escapes, 60 characters, then an ellipsis. Escaping after the
  // cut would let a short prefix grow sixfold.
  const std::string quoted = "\\u0001\\u0001\\u0001\\u0001\\u0001\\u0001\\u0001\\u0001\\u0001\\u0001\u2026";
  HeadlessApp unknown([](App&, Invocation&&) { return false; });
  HeadlessApp throwing([](App&, Invocation&&) -> bool { throw std::runtime_error("boom"); });
  // The brackets balance, so the depth of 200 arrays is the reason for the refusal and not broken
  // syntax.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    const char* what;
    HeadlessApp& shell;
    std::string message;
    std::string answer;
  } cases[] = {
      {"not found", unknown, Json({{"cmd", name}}).dump(), "Command " + quoted + " not found"},
      {"failed", throwing, Json({{"cmd", name}}).dump(), "Command " + quoted + " failed unexpectedly"},
      {"nested too deeply", unknown, "{\"cmd\":" + Json(name).dump() + ",\"args\":" + deep + "}",
       too_deep_message(name)},
  };
  for (const auto& c : cases) {
    auto answers = c.shell.page_call(c.message);
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_FALSE(answers[0].ok) << c.what;
    ASSERT_TRUE(answers[0].value.is_string()) << c.what;
    EXPECT_EQ(answers[0].value, Json(c.answer)) << c.what;
    // Writing the answer as JSON doubles the ten backslashes, which still leaves it at roughly a
    // hundred bytes.
    EXPECT_LT(answers[0].value.dump().size(), 200u) << c.what;
  }
  // The third case compares the answer with this same function's result, so it could not notice a
  // long quote; the prefix is checked here on its own.
  EXPECT_NE(too_deep_message(name).find("`" + quoted + "`"), std::string::npos);
}

// A page message that names a member twice reaches no command: it is answered with the refusal.
TEST(Dispatch, AMessageNamingAMemberTwiceReachesNoCommand) {
  bool reached = false;
  // The assignment records the visit and also yields true, which claims the command.
  HeadlessApp shell([&](App&, Invocation&&) { return reached = true; });
  // The message is written as raw text because a Json object built in code would hold just one
  // `post`. The repeated member sits inside `config`, so looking at the outer object alone would
  // not find it.
  auto answers = shell.page_call(R"({"cmd":"export_bot","args":{"config":{"post":"a","post":"b"}}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].value,
            Json("The arguments of the command `export_bot` name the member `post` twice in one object."));
  EXPECT_FALSE(reached);
}

TEST(Dispatch, RecognisedButDroppedDuringDispatchAnswersTheDroppedFailure) {
  // The handler claims the command but leaves the responder where it is, so it is destroyed with
  // the invocation during dispatch.
  HeadlessApp shell([](App&, Invocation&&) { return true; });
  auto answers = shell.call("forgot_to_answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, Json(kDroppedResponderMessage));
}

TEST(Dispatch, AnExceptionInTheHandlerBecomesAFailure) {
  // The exception also destroys an unanswered responder on its way out. The page must still get
  // one answer, not one for the exception and another for the drop.
  HeadlessApp shell([](App&, Invocation&&) -> bool { throw std::runtime_error("boom"); });
  auto answers = shell.call("throws");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
}

TEST(Dispatch, HandlerSeesCommandBodyAndCallingWindow) {
  InvokeMessage seen;
  HeadlessApp shell([&](App& app, Invocation&& call) {
    // A copy is taken because the checks run after the invocation is gone.
    seen = call.message;
    EXPECT_NE(app.window_of(call.message.webview), nullptr);
    // Resolving with null is a success with no value, not a missing answer.
    call.responder.resolve(nullptr);
    return true;
  });
  auto answers = shell.page_call(R"({"cmd":"resize_panel","args":{"open":true,"height":300.5}})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(seen.command, "resize_panel");
  EXPECT_EQ(std::get<Json>(seen.body), (Json{{"open", true}, {"height", 300.5}}));
  EXPECT_EQ(seen.webview.label, "main");
}

TEST(Dispatch, BytesBodyArrivesAsBytes) {
  InvokeBody body;
  HeadlessApp shell([&](App&, Invocation&& call) {
    body = call.message.body;
    call.responder.resolve(nullptr);
    return true;
  });
  shell.page_call(R"({"cmd":"upload","bytes":"AAEC/w=="})");
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(body));
  // The bytes include 0 and 255: a zero must not end the data, and a value above 127 must not turn
  // negative.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(body), (std::vector<std::uint8_t>{0, 1, 2, 255}));
}

TEST(Dispatch, MalformedPageMessagesAreAnsweredWithAFailure) {
  std::atomic<int> handled = 0;
  HeadlessApp shell([&](App&, Invocation&& call) {
    ++handled;
    call.responder.resolve(nullptr);
    return true;
  });
  // The cases fail at different stages: text that is not JSON, JSON that is not an object, a
  // command that is missing, empty or not a string, bytes that are not a string or not base64, and
  // a name that is not valid UTF-8.
  const std::vector<std::string> cases = {
      "",
      "not json",
      "[1,2,3]",
      "\"just a string\"",
      R"({"args":{}})",
      R"({"cmd":""})",
      R"({"cmd":42})",
      R"({"cmd":"x","bytes":12})",
      R"({"cmd":"x","bytes":"%%%not base64"})",
      std::string("{\"cmd\":\"x\xff\"}"),
  };
  for (const std::string& text : cases) {
    auto answers = shell.page_call(text);
    ASSERT_EQ(answers.size(), 1u) << text;
    EXPECT_FALSE(answers[0].ok) << text;
    EXPECT_TRUE(answers[0].value.is_string()) << text;
  }
  EXPECT_EQ(handled, 0);
  // The channel still works afterwards.
  auto answers = shell.page_call(R"({"cmd":"fine"})");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
}

TEST(Dispatch, CallsFromForeignContentAreRefusedBeforeTheHandler) {
  bool handled = false;
  HeadlessApp shell([&](App&, Invocation&& call) {
    handled = true;
    call.responder.resolve(nullptr);
    return true;
  });
  // The message itself is well formed, so the origin flag is the sole reason for the refusal.
  auto answers = shell.page_call(R"({"cmd":"list_connections"})", "main", /*origin_ok=*/false);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_FALSE(handled);
}

TEST(Events, ReachListenersUntilUnlisten) {
  HeadlessApp shell;
  auto listened = shell.call("shell:event.listen", {{"event", "dorv-stopped"}, {"handler", 7}});
  ASSERT_EQ(listened.size(), 1u);
  ASSERT_TRUE(listened[0].ok) << listened[0].value;
  // Listening answers with an id for the registration. It is separate from the page's handler
  // number 7: unlisten takes the id, while delivered events carry the handler number.
  const Json event_id = listened[0].value;

  ASSERT_TRUE(shell.app().emit("dorv-stopped", nullptr));
  // Emitting succeeds without a listener; the event is just not delivered.
  ASSERT_TRUE(shell.app().emit("dorv-route", Json{{"taskId", "t"}}));  // nobody listens to this one
  shell.backend().run_pending();
  auto events = shell.backend().delivered_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].event, "dorv-stopped");
  EXPECT_EQ(events[0].handler_ids, (std::vector<std::int64_t>{7}));
  EXPECT_TRUE(events[0].payload.is_null());

  auto unlistened = shell.call("shell:event.unlisten", {{"event", "dorv-stopped"}, {"eventId", event_id}});
  ASSERT_TRUE(unlistened.at(0).ok);
  ASSERT_TRUE(shell.app().emit("dorv-stopped", nullptr));
  shell.backend().run_pending();
  // The back-end keeps its list of delivered events, so a count still at 1 means that the second
  // emit added nothing.
  EXPECT_EQ(shell.backend().delivered_events().size(), 1u);
}

TEST(Events, NamesAreChecked) {
  HeadlessApp shell;
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"dorv-progress", true}, {"a/b:c_d-9", true}, {"", false},        {"has space", false},
      {"dot.name", false},     {"quote\"", false},  {"ünicode", false},
  };
  // The name check, emit and listen must agree on each name; otherwise a page could listen for an
  // event that can't be emitted.
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
    EXPECT_EQ(shell.app().emit(c.name, nullptr).has_value(), c.valid) << c.name;
    auto answers = shell.call("shell:event.listen", {{"event", c.name}, {"handler", 1}});
    EXPECT_EQ(answers.at(0).ok, c.valid) << c.name;
  }
  // The event name is valid here, so the failure comes from the unknown window.
  EXPECT_FALSE(shell.app().emit_to("no-such-window", "dorv-stopped", nullptr).has_value());
}

TEST(ManagedState, OneValuePerTypeRegisteredOnce) {
  HeadlessApp shell;
  struct Counter {
    int value = 0;
  };
  EXPECT_EQ(shell.app().try_state<Counter>(), nullptr);
  EXPECT_TRUE(shell.app().manage(std::make_shared<Counter>(Counter{3})));
  // A second value of the same type is refused and the first stays, so the lookup below finds 3
  // and not 4.
  EXPECT_FALSE(shell.app().manage(std::make_shared<Counter>(Counter{4})));
  ASSERT_NE(shell.app().try_state<Counter>(), nullptr);
  EXPECT_EQ(shell.app().try_state<Counter>()->value, 3);
  const std::string message = state_not_managed_message("state", "exit_app");
  EXPECT_NE(message.find("state"), std::string::npos);
  EXPECT_NE(message.find("exit_app"), std::string::npos);
}

TEST(SetUp, RunsOnceWhenTheLoopIsReadyAndAFailureEndsTheProcess) {
  int runs = 0;
  HeadlessApp failing({}, [&](App&) -> Status {
    ++runs;
    return failure("Cannot open local metadata database");
  });
  ::testing::internal::CaptureStderr();
  // A failed set-up makes run return 1 and print the reason on stderr, which is captured around
  // this call.
  const int code = failing.app().run();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(code, 1);
  EXPECT_NE(printed.find("Cannot open local metadata database"), std::string::npos);

  HeadlessApp fine({}, [&](App& app) -> Status {
    // Asking to exit during set-up, before the loop has done other work, must still make run
    // return with the given code.
    app.exit(0);
    return {};
  });
  EXPECT_EQ(fine.app().run(), 0);
}

TEST(Paths, ApplicationDataFolderFollowsXdgDataHome) {
  HeadlessApp shell;
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  // The value is copied before the first setenv, which may invalidate the pointer from getenv.
  // Afterwards the pointer serves only as a sign that the variable was set.
  const std::string saved = saved_data ? saved_data : "";
  setenv("XDG_DATA_HOME", "/tmp/dorv-data-home", 1);
  EXPECT_EQ(shell.app().app_data_dir().value(), "/tmp/dorv-data-home/app.dorv.companion");
  unsetenv("XDG_DATA_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (!home.empty()) {
    EXPECT_EQ(shell.app().app_data_dir().value(), std::filesystem::path(home) / ".local/share/app.dorv.companion");
  }
  // A relative XDG_DATA_HOME is not a base directory and is ignored.
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  if (!home.empty()) {
    EXPECT_TRUE(shell.app().app_data_dir()->is_absolute());
  }
  // An empty variable and an unset one are different states, so the restore goes by the pointer
  // and not by whether the saved text is empty.
  if (saved_data) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(Shortcuts, PressAndReleaseReachTheHandlerOnlyWhenRegistered) {
  std::vector<ShortcutState> seen;
  HeadlessApp shell({}, {}, [&](App&, const Shortcut&, ShortcutState state) { seen.push_back(state); });
  const Shortcut stop{.control = true, .alt = true, .key = "Q"};
  shell.backend().press_shortcut(stop, ShortcutState::Pressed);
  // Running the queue first shows that the press was ignored and is not merely waiting.
  shell.backend().run_pending();
  EXPECT_TRUE(seen.empty());

  // While another program holds the combination, registering fails. The failed try must leave
  // nothing behind that blocks the same registration once the combination is free.
  shell.backend().headless_shortcuts().set_held_by_other_program(true);
  EXPECT_FALSE(shell.app().shortcuts().register_shortcut(stop).has_value());
  shell.backend().headless_shortcuts().set_held_by_other_program(false);
  ASSERT_TRUE(shell.app().shortcuts().register_shortcut(stop).has_value());
  shell.backend().press_shortcut(stop, ShortcutState::Pressed);
  shell.backend().press_shortcut(stop, ShortcutState::Released);
  shell.backend().run_pending();
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

}  // namespace
}  // namespace dorv::shell
