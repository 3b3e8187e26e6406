// Desktop tasks through the command harness, on the session's real display: a fixture window is
// the application the agent works on (its event log is what reached the screen), the fake
// providers answer the planning calls with scripted steps over loopback HTTPS, and the headless
// shell's window stands for the panel.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/x11_test_display.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeRoute;

Json step(std::string status, std::string summary, Json action = nullptr, std::string evidence = "") {
  Json reply{{"status", std::move(status)}, {"summary", std::move(summary)}};
  if (!action.is_null()) reply["action"] = std::move(action);
  if (!evidence.empty()) reply["evidence"] = std::move(evidence);
  return reply;
}
Json click(int x, int y) { return {{"kind", "click"}, {"x", x}, {"y", y}}; }
Json done_step() { return step("done", "Finished", nullptr, "The window shows the result"); }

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

class DesktopTask : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DISPLAY();
    ASSERT_TRUE(display_);
    StartupOptions options = testing::with_data_dir(temp_.path());
    options.http = fakes_.client_options();
    options.credentials = std::make_shared<test::MemoryCredentialStore>();
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
    runtime_ = harness_->runtime();
    ASSERT_EQ(harness_->call("set_desktop_enabled", {{"enabled", true}}).value, Json(true));
  }
  void TearDown() override {
    if (harness_) harness_->call("stop_all");
  }

  std::string connect(Provider provider) {
    if (provider == Provider::Gemini) {
      fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(200, gemini_models()));
    } else {
      fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(200, groq_models()));
    }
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
    for (const Json& reply : steps) {
      fakes_.queue_answer(provider, FakeRoute::Call, FakeAnswer::json(200, test::fake_call_answer(provider, reply.dump())));
    }
  }

  // A full-screen window of its own colour in front: the application the agent works on.
  void show_target(const std::string& colour = "2060a0") {
    test::FixtureWindowOptions options;
    options.colour = colour;
    options.geometry = "1920x1080+0+0";
    target_ = test::FixtureWindow::start(options);
    ASSERT_TRUE(target_);
    auto windows = platform::open_x11_desktop_windows();
    ASSERT_TRUE(windows.has_value()) << windows.error();
    ASSERT_TRUE(bring_window_to_front(**windows, target_->id()));
    test::pause_for(200ms);
  }

  Json start_args(const std::string& connection, const std::string& model, std::string text) {
    return {{"taskId", "task-1"}, {"text", std::move(text)}, {"connectionId", connection},
            {"model", model},     {"approved", true}};
  }

  std::vector<std::string> clicks() const {
    std::vector<std::string> seen;
    for (const std::string& line : target_->events()) {
      if (line.starts_with("button-press")) seen.push_back(line);
    }
    return seen;
  }

  test::TempFolder temp_{"dorv-desktop-task"};
  test::TestTls tls_{test::FakeProviders::tls_names()};
  test::FakeProviders fakes_{tls_};
  std::unique_ptr<testing::HarnessApp> harness_;
  std::shared_ptr<Runtime> runtime_;
  test::TestDisplay display_;
  std::unique_ptr<test::FixtureWindow> target_;
};

TEST_F(DesktopTask, AGridClickFromGeminiLandsOnTheScreensCentre) {
  show_target();
  const std::string id = connect(Provider::Gemini);
  script(Provider::Gemini, {step("act", "Click the middle", click(500, 500)), done_step()});
  const auto answer = harness_->call("start_desktop", start_args(id, kGeminiModel, "Click the middle of the window"),
                                     60s);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["kind"], "done");
  EXPECT_EQ(answer.value["text"], "Finished\nThe window shows the result\n");
  EXPECT_EQ(clicks(), (std::vector<std::string>{"button-press 1 960 540"}));
}

}  // namespace
}  // namespace dorv
