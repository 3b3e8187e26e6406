// Desktop tasks through the command harness, on the session's real display: a fixture window is
// the application the agent works on (its event log is what reached the screen), the fake
// providers answer the planning calls with scripted steps over loopback HTTPS, and the headless
// shell's window stands for the panel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/agent_flags.h"
#include "agent/desktop_task.h"
#include "agent/target_window.h"
#include "app/runtime.h"
#include "app/startup.h"
#include "harness.h"
#include "platform/desktop_windows.h"
#include "platform/known_folders.h"
#include "support/fake_providers.h"
#include "support/fixture_window.h"
#include "support/memory_credential_store.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"
#include "support/wait_and_read.h"
#include "support/x11_test_display.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeRoute;

// Builds one planning reply as the model would write it. A null action and an empty evidence are
// left out of the object altogether, so a step without them has no such member instead of a null
// or empty one.
Json step(std::string status, std::string summary, Json action = nullptr, std::string evidence = "") {
  Json reply{{"status", std::move(status)}, {"summary", std::move(summary)}};
  if (!action.is_null()) reply["action"] = std::move(action);
  if (!evidence.empty()) reply["evidence"] = std::move(evidence);
  return reply;
}
// The unit of x and y depends on who reads them: Gemini's replies count on a grid of 1000 across
// the whole screen, Groq's in pixels of the image that was sent, and a proposal shown to the user
// in screen pixels.
Json click(int x, int y) { return {{"kind", "click"}, {"x", x}, {"y", y}}; }
// Ends a run. Its summary and evidence are the first two lines of the answer text that the tests
// compare.
Json done_step() { return step("done", "Finished", nullptr, "The window shows the result"); }

// The listing writes the name with a "models/" lead, while the tasks are started with the bare
// name in kGeminiModel.
Json gemini_models() {
  return {{"models", Json::array({{{"name", "models/gemini-2.5-flash"},
                                   {"supportedGenerationMethods", Json::array({"generateContent"})}}})}};
}
Json groq_models() {
  return {{"data", Json::array({{{"id", "meta-llama/llama-4-scout"}}, {{"id", "llama-3.3-70b-versatile"}}})}};
}

struct Connection {
  Provider provider;
  std::string model;
};
constexpr const char* kGeminiModel = "gemini-2.5-flash";
constexpr const char* kGroqVisionModel = "meta-llama/llama-4-scout";

// Gives each test a started harness with desktop control on, its own fake providers and an empty
// credential store. A test then usually calls show_target, connect and script, in that order,
// before start_desktop, since the run looks at the screen and asks for its first step straight
// away.
class DesktopTask : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DISPLAY();
    ASSERT_TRUE(display_);
    StartupOptions options = testing::with_data_dir(temp_.path());
    options.http = fakes_.client_options();
    // Keys go into memory, so the tests leave the credential store of the machine alone.
    options.credentials = std::make_shared<test::MemoryCredentialStore>();
    // A saved text file is shown in the desktop's editor; here the address is only noted.
    options.default_handler = [this](std::string_view uri) -> Status {
      opened_.emplace_back(uri);
      return {};
    };
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
    runtime_ = harness_->runtime();
    // The start is refused while this switch is off, so it is turned on here once for all the
    // tests. A test that builds another harness has to turn it on again.
    ASSERT_EQ(harness_->call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));
  }
  void TearDown() override {
    // harness_ is null when SetUp was skipped before making it, or when the test has already let
    // it go. Otherwise a run that is still going is stopped before the members it uses are
    // destroyed.
    if (harness_) harness_->call("stop_all");
  }

  // Connects a key and returns the id of its connection, or an empty string when the list has none
  // for this provider. The models answer is set first, because connecting reads it.
  std::string connect(Provider provider) {
    if (provider == Provider::Gemini) {
      fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(200, gemini_models()));
    } else {
      fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(200, groq_models()));
    }
    // connect_key is given no provider, so the two keys differ in their lead, as real keys of
    // these providers do.
    const std::string key = provider == Provider::Gemini ? "AIzaSy-desktop-task-key" : "gsk_0123456789abcdefDESK";
    auto list = harness_->call("connect_key", {{"key", key}, {"nickname", ""}});
    EXPECT_TRUE(list.ok) << list.value;
    for (const Json& slot : list.value) {
      if (slot["provider"] == provider_name(provider)) return slot["id"];
    }
    return {};
  }

  // The scripted planning answers, in order.
  void script(Provider provider, const std::vector<Json>& steps) {
    // Each reply is turned into text, because a planning answer carries the step as a string
    // inside the provider's own response body. One planning call uses up one reply.
    std::vector<std::string> texts;
    for (const Json& reply : steps) texts.push_back(reply.dump());
    fakes_.queue_call_texts(provider, texts);
  }

  // A full-screen window in front: the application the agent works on.
  void show_target(const std::string& geometry = "1920x1080+0+0") {
    // A failed ASSERT here leaves only this helper, and the test that called it goes on. A caller
    // that would use target_ after a failed start has to look at it first.
    test::FixtureWindowOptions options;
    options.colour = "2060a0";
    options.geometry = geometry;
    target_ = test::FixtureWindow::start(options);
    ASSERT_TRUE(target_);
    auto windows = platform::open_x11_desktop_windows();
    ASSERT_TRUE(windows.has_value()) << windows.error();
    ASSERT_TRUE(bring_window_to_front(**windows, target_->id()));
    // Raising a window is a request to the window manager and takes effect later. A task started
    // before that could work on whichever window was active until then.
    ASSERT_TRUE(test::eventually([&] { return (*windows)->active_window() == target_->id(); }))
        << "the target window never became the active one";
  }

  // Arguments that pass the start checks when the connection and model are good. Tests of a
  // refusal change single members of this object.
  Json start_args(const std::string& connection, const std::string& model, std::string text) {
    return {{"taskId", "task-1"},
            {"text", std::move(text)},
            {"connectionId", connection},
            {"model", model},
            {"approved", true}};
  }

  // The planning requests the provider received, as their raw bodies.
  std::vector<std::string> planning_bodies(Provider provider) const {
    std::vector<std::string> bodies;
    for (const auto& request : fakes_.requests(provider, FakeRoute::Call)) bodies.push_back(request.body);
    return bodies;
  }

  // Keeps the progress events in the order they were sent and drops the other events of the
  // harness.
  std::vector<std::pair<std::string, Json>> progress() const {
    std::vector<std::pair<std::string, Json>> seen;
    for (auto& [event, payload] : harness_->events()) {
      if (event == "dorv-progress") seen.emplace_back(event, payload);
    }
    return seen;
  }

  // Runs the loop in short slices, testing `done` between them: the harness's own wait tests its
  // condition only when the loop has something to do, and input to another window gives it nothing.
  bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    // The condition is tested before the deadline, so one that already holds succeeds even with no
    // time left. The condition given to run_until is always false, which makes each slice last its
    // full 5 ms.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      harness_->run_until([] { return false; }, 5ms);
    }
    return true;
  }

  // Starts a task whose one step types a long text into a fresh target window, and returns once
  // its first characters reached it. Nothing is scripted after the typing: the run is to end in it.
  std::shared_ptr<std::optional<testing::HarnessAnswer>> start_typing(const std::string& id) {
    show_target();
    // An answer that is already filled in, so that a wait for it ends at once instead of running
    // to its limit.
    if (!target_) return std::make_shared<std::optional<testing::HarnessAnswer>>(testing::HarnessAnswer{});
    // Long enough that the interruption lands in the middle of the typing. The tests then count
    // fewer than 2000 characters at the window, which a completed step would not give.
    script(Provider::Gemini, {step("act", "Type the text", {{"kind", "type"}, {"text", std::string(2000, 'a')}})});
    auto running = harness_->call_async("start_desktop", start_args(id, kGeminiModel, "Type a long line"));
    // The event log of the window is the proof that input arrived. A line starting with "char" is
    // one character received, so the first of them shows that the typing is under way.
    const bool typing = poll_until([&] {
      const auto events = target_->events();
      return std::ranges::any_of(events, [](const std::string& line) { return line.starts_with("char"); });
    });
    EXPECT_TRUE(typing) << "the typing never began";
    return running;
  }

  // Runs until the answer comes, then tells whether the window received typing after it: a key of
  // the test's own, sent then, reaches the window behind everything the run sent before.
  bool typed_after_the_answer(const std::shared_ptr<std::optional<testing::HarnessAnswer>>& running) {
    EXPECT_TRUE(poll_until([&] { return running->has_value(); }));
    display_.send_key(target_->id(), XK_F12);
    const auto after = target_->events_after("key-release F12");
    EXPECT_TRUE(after) << "the window never received the test's own key";
    // False also comes back when the marker key never arrived, but the check above has failed the
    // test by then.
    return after && std::ranges::any_of(*after, [](const std::string& line) { return line.starts_with("char"); });
  }

  // The presses the window received, in order, as "button-press", the button, x and y, for example
  // "button-press 1 960 540". Releases and other events are left out.
  std::vector<std::string> clicks() const {
    std::vector<std::string> seen;
    for (const std::string& line : target_->events()) {
      if (line.starts_with("button-press")) seen.push_back(line);
    }
    return seen;
  }

  // The order of the members is also their lifetime: fakes_ needs tls_, and harness_ is destroyed
  // before the servers it talks to and the folder that holds its data.
  test::TempFolder temp_{"dorv-desktop-task"};
  test::TestTls tls_{test::FakeProviders::tls_names()};
  test::FakeProviders fakes_{tls_};
  std::unique_ptr<testing::HarnessApp> harness_;
  std::shared_ptr<Runtime> runtime_;
  test::TestDisplay display_;
  std::unique_ptr<test::FixtureWindow> target_;
  std::vector<std::string> opened_;
};

// A point of 500, 500 on the grid of 1000 becomes 1920 × 500 / 1000 = 960 and 1080 × 500 / 1000 =
// 540.
TEST_F(DesktopTask, AGridClickFromGeminiLandsOnTheScreensCentre) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  script(Provider::Gemini, {step("act", "Click the middle", click(500, 500)), done_step()});
  const auto answer =
      harness_->call("start_desktop", start_args(id, kGeminiModel, "Click the middle of the window"), 60s);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["kind"], "done");
  // The summary and the evidence each end with a newline. When a file was saved, its receipt
  // follows after them, as the file test below shows.
  EXPECT_EQ(answer.value["text"], "Finished\nThe window shows the result\n");
  EXPECT_EQ(clicks(), (std::vector<std::string>{"button-press 1 960 540"}));
}

// The scale is 1920 / 1600 = 1.2, so 800, 450 becomes 960, 540. The last image pixel, 1599, 899,
// gives 1918.8, 1078.8 and has to be rounded to 1919, 1079, the last pixel of the screen; cutting
// off the fraction would miss the corner by one.
TEST_F(DesktopTask, APixelClickIsScaledFromTheImageToTheScreen) {
  show_target();
  const std::string id = connect(Provider::Groq);
  // The 1920 × 1080 screen goes to the model as a 1600 × 900 image.
  script(Provider::Groq, {step("act", "Click", click(800, 450)), step("act", "Click", click(1599, 899)), done_step()});
  const auto answer = harness_->call("start_desktop", start_args(id, kGroqVisionModel, "Click twice"), 60s);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(clicks(), (std::vector<std::string>{"button-press 1 960 540", "button-press 1 1919 1079"}));
  const auto bodies = planning_bodies(Provider::Groq);
  ASSERT_FALSE(bodies.empty());
  EXPECT_NE(bodies[0].find("Current image: 1600 x 900 pixels. Step 1 of 24."), std::string::npos);
}

// A display of its own, 3840 × 2160 with openbox, in place of the session's for one test: the
// program reaches the display it is started on, and so do the fixture windows. Each wait ends on
// what it waits for: the server's number written to a pipe once it listens, then the window
// manager's mark on the root window. Their bounds (a minute each) are for a start that failed.
class LargeDisplay {
 public:
  // Starts the server first and the window manager on it second. DISPLAY is changed only when both
  // answer, so after a failed start the process still points at the session's display and ready()
  // stays false.
  LargeDisplay() {
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
    const std::string name = start_server();
    if (name.empty()) return;
    window_manager_ = spawn({"openbox", "--sm-disable"}, "openbox.log", name, -1);
    ready_ = window_manager_ > 0 && window_manager_answers(name);
    if (ready_) ::setenv("DISPLAY", name.c_str(), 1);
  }
  ~LargeDisplay() {
    ::setenv("DISPLAY", previous_.c_str(), 1);
    // The window manager is a client of the server, so it is ended first. Waiting for each process
    // leaves no zombie behind and makes sure it is gone before its log folder is removed.
    for (const pid_t pid : {window_manager_, server_}) {
      // 0 marks a process that was not started. Passed on to kill, it would signal the whole
      // process group, the test program included.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // The output of both programs, for the failure message: a server or window manager that did not
  // start usually says why there.
  std::string logs() const {
    std::string text;
    for (const char* name : {"xvfb.log", "openbox.log"}) {
      text += std::string(name) + ": " + test::read_file(folder_.path() / name) + "\n";
    }
    return text;
  }

 private:
  // Starts `arguments` with its output in the log `log_name`, on the display `display`
  // (empty: the session's), and with `descriptor` (unless -1) as its descriptor 3. 0 when it could
  // not be started.
  pid_t spawn(std::vector<std::string> arguments, const char* log_name, const std::string& display, int descriptor) {
    // The pointers lead into the strings of arguments, which is taken by value, so they are
    // writable and stay valid until the call below has returned.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // environment keeps only a pointer to this string, so it has to live until the process has
    // been started.
    std::string display_variable = "DISPLAY=" + display;
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      // The inherited DISPLAY is dropped when another one is given. With two entries of that name
      // the program could read the old one and open the session's display.
      if (display.empty() || !std::string_view(*variable).starts_with("DISPLAY=")) environment.push_back(*variable);
    }
    if (!display.empty()) environment.push_back(display_variable.data());
    environment.push_back(nullptr);
    const std::string log = (folder_.path() / log_name).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Added after the log is opened as standard output, so that it copies the log and not the
    // test's own output. Both streams then share one file position and do not write over each
    // other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The copy made by dup2 stays open across the exec, although the pipe's own descriptors are
    // marked close-on-exec.
    if (descriptor >= 0) posix_spawn_file_actions_adddup2(&actions, descriptor, 3);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, and pid has a meaning only when that is 0.
    return spawned == 0 ? pid : 0;
  }

  // The server's display name (":N"), once it listens; empty when it did not start. Xvfb picks a
  // free number itself and writes it, with a newline, to the descriptor it is given. A pipe, not a
  // named one: opening a FIFO waits for its other end, so a reader that opens it first, or a server
  // that never starts, would hold the test there.
  std::string start_server() {
    int ends[2];
    // Close-on-exec keeps the pipe's original descriptors out of the started programs. A second
    // copy of the writing end held elsewhere would hide the end of file that tells of a server
    // that died.
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    server_ =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "3840x2160x24", "-nolisten", "tcp"}, "xvfb.log", {}, ends[1]);
    // The server holds the only writing end: its end, or its number, ends the wait.
    ::close(ends[1]);
    std::string number;
    // One deadline for the whole wait. Each turn of the loop polls only for what is left of the
    // minute, so a server that writes in pieces cannot stretch it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // A read may bring only part of the number. With "9" and then "9\n" the loop goes on after the
    // first piece, and the newline tells that the number is complete.
    while (server_ > 0 && !number.ends_with('\n')) {
      // Rounded up, so that a last 0.4 ms still counts as 1 ms. Rounded down it would be 0 and end
      // the wait before its time.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{ends[0], POLLIN, 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
      // A signal that interrupts the poll is no answer from the server. The next turn works out
      // the time left again.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char chunk[16];
      const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
      // A read of 0 means the server closed its end without finishing the number, which happens
      // when it exits early, and the wait ends without using up the minute.
      if (got <= 0) break;
      number.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    // A number cut short has no newline, and a newline alone is no number. For "99\n" the name
    // becomes ":99".
    if (!number.ends_with('\n') || number.size() < 2) return {};
    number.pop_back();
    return ":" + number;
  }

  // Whether the window manager put its mark (_NET_SUPPORTING_WM_CHECK) on the root window within a
  // minute: looked at now, and again at each change of the root window's properties.
  static bool window_manager_answers(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    // With False the atom is made if it does not exist yet. At this moment the window manager may
    // not have named it, and True would then give None, which matches no property.
    const Atom mark = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool answered = test::wait_for_desktop(
        display,
        [&] {
          Atom type = 0;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          // Asks for one item from the start of the property without deleting it. Success alone is
          // not enough: the call also succeeds when the property is missing, with type None and a
          // count of 0, so the type and count are checked as well.
          const bool read = XGetWindowProperty(display, DefaultRootWindow(display), mark, 0, 1, False, XA_WINDOW, &type,
                                               &format, &count, &after, &data) == Success;
          // Xlib allocates the buffer anew at each call, and this look may be repeated many times
          // before the mark appears.
          if (data != nullptr) XFree(data);
          return read && type == XA_WINDOW && count == 1;
        },
        60s);
    XCloseDisplay(display);
    return answered;
  }

  test::TempFolder folder_{"dorv-large-display"};
  std::string previous_;
  pid_t server_ = 0;
  pid_t window_manager_ = 0;
  bool ready_ = false;
};

// The image stays at 1600 × 900 while the screen is twice as wide and high as the session's, so
// the scale is 3840 / 1600 = 2.4: 800, 450 becomes 1920, 1080.
TEST_F(DesktopTask, APixelClickOnALargerScreenIsScaledUp) {
  LargeDisplay large;
  ASSERT_TRUE(large.ready()) << "Xvfb with openbox did not start\n" << large.logs();
  // A harness of its own, whose hands open the large display on the first task.
  StartupOptions options = testing::with_data_dir(temp_.path() / "large");
  options.http = fakes_.client_options();
  options.credentials = std::make_shared<test::MemoryCredentialStore>();
  options.default_handler = [](std::string_view) -> Status { return {}; };
  // The assignment below builds the new harness before it destroys the old one, so the old one is
  // stopped while it is still the only one.
  harness_->call("stop_all");
  // runtime_ still belongs to the first harness from here on, so this test must not use it. The
  // new harness also has its own data folder and credential store, which is why the switch is
  // turned on and the key connected again.
  harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
  ASSERT_TRUE(harness_->start());
  ASSERT_EQ(harness_->call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));
  show_target("3840x2160+0+0");
  ASSERT_TRUE(target_);

  const std::string id = connect(Provider::Groq);
  script(Provider::Groq, {step("act", "Click", click(800, 450)), done_step()});
  const auto answer = harness_->call("start_desktop", start_args(id, kGroqVisionModel, "Click the middle"), 60s);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(clicks(), (std::vector<std::string>{"button-press 1 1920 1080"}));
  const auto bodies = planning_bodies(Provider::Groq);
  ASSERT_FALSE(bodies.empty());
  EXPECT_NE(bodies[0].find("Current image: 1600 x 900 pixels."), std::string::npos);
  // large is a local and goes away at the end of this body, before TearDown and before the
  // members. The harness and the window are clients of its display, so they have to be let go
  // here, while the server still runs.
  harness_->call("stop_all");
  harness_.reset();
  target_.reset();
}

// An "act" step is performed at once, while a "confirm" step ends the command with a proposal and
// keeps the run paused until continue_desktop brings the id of that proposal.
TEST_F(DesktopTask, AnApprovedStepIsPerformedAndTheRunGoesOnWithItsSteps) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  script(Provider::Gemini, {step("act", "Click the left", click(250, 500)),
                            step("confirm", "Click the middle", click(500, 500)), done_step()});
  const auto paused = harness_->call("start_desktop", start_args(id, kGeminiModel, "Click two places"), 60s);
  ASSERT_TRUE(paused.ok) << paused.value;
  EXPECT_EQ(paused.value["kind"], "proposal");
  EXPECT_EQ(paused.value["text"], "Click the middle");
  const Json& proposal = paused.value["proposal"];
  // The model's 500, 500 has already been turned into the 960, 540 that would be clicked, so what
  // the user approves is the input itself.
  EXPECT_EQ(proposal["action"], click(960, 540)) << "the proposal shows the click in screen pixels";
  EXPECT_EQ(clicks(), (std::vector<std::string>{"button-press 1 480 540"})) << "nothing is sent before approval";

  const auto resumed = harness_->call("continue_desktop", {{"id", proposal["id"]}}, 60s);
  ASSERT_TRUE(resumed.ok) << resumed.value;
  EXPECT_EQ(resumed.value["kind"], "done");
  EXPECT_EQ(clicks(), (std::vector<std::string>{"button-press 1 480 540", "button-press 1 960 540"}));
  const auto bodies = planning_bodies(Provider::Gemini);
  ASSERT_EQ(bodies.size(), 3u);
  // The step number goes on across the pause. Had the run started afresh after the approval, this
  // request would say step 1 or 2.
  EXPECT_NE(bodies[2].find("Step 3 of 24."), std::string::npos) << "the two performed steps are kept";
  EXPECT_NE(bodies[2].find("User approved and input was sent: Click the middle. The next screenshot must verify "
                           "the result."),
            std::string::npos);
  // Carrying out the approval used it up, so the same id cannot send the click a second time.
  EXPECT_EQ(harness_->call("continue_desktop", {{"id", proposal["id"]}}).value, Json("No paused desktop task"));
}

TEST_F(DesktopTask, AnApprovedTextFileIsSavedWithoutAnInputReceipt) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  const std::optional<std::filesystem::path> downloads = downloads_folder();
  ASSERT_TRUE(downloads);
  std::filesystem::create_directories(*downloads);
  // The process id in the name keeps test programs that run at the same time from using each
  // other's file in the shared Downloads folder.
  const std::string name = "dorv-approved-" + std::to_string(::getpid()) + ".txt";
  // A file left by an earlier run would make the check before the approval fail.
  std::filesystem::remove(*downloads / name);
  // The goal asks for no file, so the model's file waits for the user.
  script(Provider::Gemini,
         {step("act", "Write the summary down", {{"kind", "savetext"}, {"name", name}, {"content", "summary"}}),
          done_step()});
  const auto paused = harness_->call("start_desktop", start_args(id, kGeminiModel, "Summarise the open page"), 60s);
  ASSERT_EQ(paused.value["kind"], "proposal") << paused.value;
  EXPECT_FALSE(std::filesystem::exists(*downloads / name)) << "nothing is saved before approval";
  const auto resumed = harness_->call("continue_desktop", {{"id", paused.value["proposal"]["id"]}}, 60s);
  ASSERT_TRUE(resumed.ok) << resumed.value;
  EXPECT_TRUE(std::filesystem::exists(*downloads / name));
  std::filesystem::remove(*downloads / name);
  const auto bodies = planning_bodies(Provider::Gemini);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("VERIFIED: "), std::string::npos);
  // The next request reports the saved file by its own receipt. The sentence about sent input
  // would be untrue here, since no click or key reached the screen.
  EXPECT_EQ(bodies[1].find("User approved"), std::string::npos);
  EXPECT_NE(bodies[1].find("Step 2 of 24."), std::string::npos);
}

// Both refusals give the same message, and both drop the paused run: the second call brings the
// right id and still finds nothing to continue.
TEST_F(DesktopTask, AStaleOrWrongApprovalIsRefusedAndConsumed) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    bool wrong_id;
  };
  // One millisecond past the two minutes for the age, and an id of the usual form that belongs to
  // no step for the other case.
  const Case cases[] = {
      {"older than two minutes", 120'001ms, false},
      {"the id of another step", 0ms, true},
  };
  for (const Case& c : cases) {
    script(Provider::Gemini, {step("confirm", "Click the middle", click(500, 500))});
    const auto paused = harness_->call("start_desktop", start_args(id, kGeminiModel, "Click the middle"), 60s);
    ASSERT_EQ(paused.value["kind"], "proposal") << c.name << ": " << paused.value;
    {
      // The step was made `age` ago on the clock approvals are measured on.
      auto slot = runtime_->paused_desktop.lock();
      // Checked before the step is changed, since the slot may hold no run and a run may have no
      // step waiting. The surrounding block gives the lock back before continue_desktop is called.
      ASSERT_TRUE(slot && **slot && (**slot)->pending) << c.name;
      (**slot)->pending->created -= c.age;
    }
    const std::string approve = c.wrong_id ? "3f2a9c1e-0000-4000-8000-000000000000" : paused.value["proposal"]["id"];
    EXPECT_EQ(harness_->call("continue_desktop", {{"id", approve}}).value,
              Json("This approval expired or the task was stopped. Start a new task."))
        << c.name;
    EXPECT_EQ(harness_->call("continue_desktop", {{"id", paused.value["proposal"]["id"]}}).value,
              Json("No paused desktop task"))
        << c.name;
  }
  EXPECT_TRUE(clicks().empty());
}

// Two things are looked at: the command answers that it was stopped, and no character arrives at
// the window after that answer. The second would fail if the answer came while the typing was
// still going on elsewhere.
TEST_F(DesktopTask, TheStopShortcutEndsTheInputAtOnce) {
  const std::string id = connect(Provider::Gemini);
  auto running = start_typing(id);
  harness_->backend().press_shortcut(kStopShortcut, shell::ShortcutState::Pressed);
  EXPECT_FALSE(typed_after_the_answer(running)) << "input reached the screen after the stop was answered";
  ASSERT_TRUE(running->has_value());
  EXPECT_FALSE((*running)->ok);
  EXPECT_EQ((*running)->value, Json("Stopped."));
  // Counted at the window itself, so it shows what really arrived and not what the run believes it
  // sent.
  EXPECT_LT(std::ranges::count_if(target_->events(), [](const std::string& line) { return line.starts_with("char"); }),
            2000)
      << "the typing was cut short";
  EXPECT_TRUE(std::ranges::any_of(harness_->events(), [](const auto& heard) { return heard.first == "dorv-stopped"; }));
  EXPECT_EQ(harness_->call("continue_desktop", {{"id", "x"}}).value, Json("No paused desktop task"));
}

TEST_F(DesktopTask, EscapeDuringInputPausesTheRun) {
  const std::string id = connect(Provider::Gemini);
  auto running = start_typing(id);
  // Held until the watch of the user's hands has seen it, as a person holds a key that is not taken.
  display_.key(XK_Escape, true);
  // Either sign will do: the run may notice the key and finish between two looks, and the flag
  // could then be missed.
  const bool seen =
      poll_until([&] { return agent_flags().interrupt == AgentInterrupt::EscapePressed || running->has_value(); });
  // Let go before the check, because a failed ASSERT leaves the test and the key would stay down
  // on the display that later tests share.
  display_.key(XK_Escape, false);
  ASSERT_TRUE(seen) << "the held Escape went unseen";
  ASSERT_TRUE(poll_until([&] { return running->has_value(); }));
  EXPECT_EQ((*running)->value, Json("PAUSED: Esc was pressed, so I let go. Say continue when you want me to go on."));
  EXPECT_LT(std::ranges::count_if(target_->events(), [](const std::string& line) { return line.starts_with("char"); }),
            2000)
      << "the typing was cut short";
  EXPECT_FALSE(agent_flags().active) << "the desktop is given back";
}

TEST_F(DesktopTask, ThePointerMovedByAnotherClientPausesTheRun) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  // Puts the pointer at a known place before the run starts, so that the later move to 300, 200 is
  // surely a change of position.
  display_.move_pointer(1700, 900);
  // The model takes its time over the step; meanwhile the user takes the mouse.
  fakes_.queue_answer(
      Provider::Gemini, FakeRoute::Call,
      FakeAnswer::held(FakeAnswer::json(
          200, test::fake_call_answer(Provider::Gemini, step("act", "Click", click(500, 500)).dump()))));
  auto running = harness_->call_async("start_desktop", start_args(id, kGeminiModel, "Click the middle"));
  // Once the planning call is held, the run is waiting for the model and has sent no input of its
  // own, so the next pointer move can only be the user's.
  ASSERT_TRUE(poll_until([&] { return fakes_.held_count() == 1; }));
  display_.move_pointer(300, 200);
  // The step is released only after the watch has seen the move. Released earlier, the click could
  // go out first and the test would depend on timing.
  ASSERT_TRUE(poll_until([&] { return agent_flags().interrupt == AgentInterrupt::MouseMoved; }))
      << "the watch never saw the mouse move";
  fakes_.release_held();
  ASSERT_TRUE(poll_until([&] { return running->has_value(); }));
  EXPECT_EQ((*running)->value, Json("PAUSED: The mouse moved, so I let go. Say continue when the window is ready."));
  EXPECT_TRUE(clicks().empty()) << "the planned click was not sent";
  EXPECT_FALSE(agent_flags().active);
}

// Progress counts the steps already performed, from 0, while the request to the model counts from
// 1. The closing "done" step has nothing to perform, so the second round ends with "thinking".
TEST_F(DesktopTask, ProgressGoesObservingThinkingActingWithStepNumbers) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  script(Provider::Gemini, {step("act", "Click the middle", click(500, 500)), done_step()});
  ASSERT_TRUE(harness_->call("start_desktop", start_args(id, kGeminiModel, "Click the middle"), 60s).ok);
  std::vector<std::string> seen;
  for (const auto& [event, payload] : progress()) {
    EXPECT_EQ(payload["taskId"], "task-1");
    seen.push_back(payload["phase"].get<std::string>() + " " + std::to_string(payload["step"].get<int>()) + " " +
                   payload["text"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"observing 0 Checking the desktop", "thinking 0 Planning the next step",
                                            "acting 0 Click the middle", "observing 1 Checking the desktop",
                                            "thinking 1 Planning the next step"}));
}

// The request itself asks for a file, so the step is carried out without a proposal, unlike the
// summary in the approval test above. The order of the phases and the missing image in the first
// request show that the screen was not looked at until the file was written.
TEST_F(DesktopTask, AFileGoalIsWrittenBeforeAnyScreenshot) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  const std::optional<std::filesystem::path> downloads = downloads_folder();
  ASSERT_TRUE(downloads);
  std::filesystem::create_directories(*downloads);
  const std::string name = "dorv-desktop-task-" + std::to_string(::getpid()) + ".txt";
  const std::filesystem::path saved = *downloads / name;
  std::filesystem::remove(saved);
  script(Provider::Gemini,
         {step("act", "Save the note", {{"kind", "savetext"}, {"name", name}, {"content", "hello"}}), done_step()});
  const auto answer =
      harness_->call("start_desktop", start_args(id, kGeminiModel, "Save a note saying hello to my Downloads"), 60s);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["kind"], "done");
  // The receipt gives the full path and the size, 5 bytes for "hello", after the two lines of the
  // last step and an empty line.
  EXPECT_EQ(answer.value["text"], "Finished\nThe window shows the result\n\nVERIFIED: " + saved.string() +
                                      " (5 bytes); contents read back and matched.");
  std::ifstream in(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
  std::filesystem::remove(saved);

  const auto bodies = planning_bodies(Provider::Gemini);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].find("inline_data"), std::string::npos) << "the file step has no screenshot";
  EXPECT_NE(bodies[1].find("inline_data"), std::string::npos);
  std::vector<std::string> phases;
  for (const auto& [event, payload] : progress()) phases.push_back(payload["phase"].get<std::string>());
  EXPECT_EQ(phases, (std::vector<std::string>{"thinking", "acting", "observing", "thinking"}))
      << "the file is saved before the first look";
  // The saved file was handed to the default handler exactly once, as a file address.
  EXPECT_EQ(opened_, (std::vector<std::string>{"file://" + saved.string()}));
}

// The first case breaks two rules at once, and the message tells which one is checked first. The
// later cases change one thing each, apart from the pair that adds auto-route to show that it does
// not excuse an unknown connection.
TEST_F(DesktopTask, TheStartChecksAnswerInOrder) {
  const std::string id = connect(Provider::Gemini);
  // Starts from arguments that would be accepted and replaces only the members named in changes,
  // so a refusal can be traced to them.
  const auto args = [&](Json changes) {
    Json call = start_args(id, kGeminiModel, "Open the notes");
    for (auto& [key, value] : changes.items()) call[key] = value;
    return call;
  };
  struct Case {
    const char* name;
    bool desktop_enabled;
    Json changes;
    const char* answer;
  };
  const Case cases[] = {
      {"desktop control off comes before the permission",
       false,
       {{"approved", false}},
       "Turn on Desktop control below the chat to allow screen, mouse and keyboard access."},
      {"no permission", true, {{"approved", false}}, "Desktop permission is required for this task."},
      {"blank request", true, {{"text", " \n\t "}}, "Invalid desktop task"},
      {"24,001 bytes", true, {{"text", std::string(24'001, 'a')}}, "Invalid desktop task"},
      {"unknown connection", true, {{"connectionId", "nope"}}, "Unknown connection"},
      {"unknown connection with auto-route",
       true,
       {{"connectionId", "nope"}, {"autoRoute", true}},
       "Unknown connection"},
      {"not a vision model",
       true,
       {{"model", "gemma-3-27b-it"}},
       "Choose a vision model in the desktop permission card. No screenshot has been sent."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(harness_->call("set_desktop_enabled", {{"enabled", c.desktop_enabled}}).ok);
    EXPECT_EQ(harness_->call("start_desktop", args(c.changes)).value, Json(c.answer)) << c.name;
  }
  // The refusals come before any planning call, so no text or picture has gone out.
  EXPECT_EQ(fakes_.requests(Provider::Gemini, FakeRoute::Call).size(), 0u) << "nothing reached the model";

  ASSERT_TRUE(harness_->call("set_desktop_enabled", {{"enabled", true}}).ok);
  {
    // Holding the gate stands for a running task. The block ends before the next check, because a
    // gate still held could answer there in place of the shortcut message.
    auto held = runtime_->task_gate.try_acquire();
    EXPECT_EQ(harness_->call("start_desktop", args(Json::object())).value, Json("A task is already running"));
    EXPECT_EQ(harness_->call("continue_desktop", {{"id", "x"}}).value, Json("A task is already running"));
  }
  // Acts as if the stop shortcut could not be registered. Desktop control is refused then, since
  // the user would have no key to end it with.
  runtime_->stop_shortcut_registered = false;
  EXPECT_EQ(harness_->call("start_desktop", args(Json::object())).value,
            Json("Ctrl+Alt+Q is occupied by another app. Close the conflicting shortcut app and restart Dorv before "
                 "desktop control."));
  runtime_->stop_shortcut_registered = true;
}

// The limit itself is allowed: 24,000 bytes start a task, and the 24,001 of the test above are
// refused.
TEST_F(DesktopTask, ARequestOfExactly24000BytesStarts) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  struct Case {
    const char* name;
    Json changes;
  };
  const Case cases[] = {
      {"24,000 bytes", {{"text", std::string(24'000, 'a')}}},
      {"auto-route does not need a vision model", {{"model", "not-a-vision-model"}, {"autoRoute", true}}},
  };
  for (const Case& c : cases) {
    // Each run uses up one reply, so a new one is queued for each case.
    script(Provider::Gemini, {done_step()});
    Json call = start_args(id, kGeminiModel, "Look at the window");
    for (auto& [key, value] : c.changes.items()) call[key] = value;
    const auto answer = harness_->call("start_desktop", call, 60s);
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
    EXPECT_EQ(answer.value["kind"], "done") << c.name;
  }
}

}  // namespace
}  // namespace dorv
