// GTK and WebKit are entered from the main thread only: each entry of the real window's back-end
// checks its thread, and a call from another one is caught where it is made, before it can corrupt
// anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "config/app_context.h"
#include "shell/app.h"
#include "shell/webkit/main_thread.h"
#include "shell/webkit/webkit_backend.h"
#include "test_site_assets.h"

namespace dorv::shell {
namespace {

// Builds the real window on the test site in this process and makes `call` on another thread.
void window_call_from_another_thread(const std::function<void(App&)>& call) {
  const auto data_home = std::filesystem::temp_directory_path() / ("dorv-thread-check-" + std::to_string(getpid()));
  std::filesystem::create_directories(data_home);
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto backend = create_webkit_backend({.thread_check = ThreadCheck::Stop});
  if (!backend) std::abort();
  auto context = config::generate_context(test::test_site_assets());
  if (!context) std::abort();
  Builder builder;
  auto app = builder.build(std::move(*context), std::move(*backend));
  if (!app) std::abort();
  std::thread([&] { call(**app); }).join();
  std::exit(0);  // not reached when the check stops the program
}

struct OffThreadCase {
  const char* name;
  std::function<void(App&)> call;
  const char* entry;  // the function the report names
};

class MainThreadCheck : public ::testing::TestWithParam<OffThreadCase> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    // The child starts this program anew rather than forking a process that holds a display.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_P(MainThreadCheck, ACallFromAnotherThreadStopsTheProgramNamingTheEntry) {
  const OffThreadCase& entry = GetParam();
  EXPECT_DEATH(window_call_from_another_thread(entry.call),
               std::string(entry.entry) + ".*was called off the main thread");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MainThreadCheck,
    ::testing::Values(OffThreadCase{"resize",
                                    [](App& app) {
                                      (void)app.window("main")->set_size({600, 400});
                                    },
                                    "set_size"},
                      OffThreadCase{"hide", [](App& app) { (void)app.window("main")->hide(); }, "hide"},
                      OffThreadCase{"position", [](App& app) { (void)app.window("main")->outer_position(); },
                                    "outer_position"},
                      OffThreadCase{"drops", [](App& app) { (void)app.window("main")->take_dropped_files(); }, "take"},
                      OffThreadCase{"title", [](App& app) { (void)app.window("main")->title(); }, "title"}),
    [](const ::testing::TestParamInfo<OffThreadCase>& info) { return std::string(info.param.name); });

// The shipped program reports instead of stopping, once for each place, and goes on.
TEST(MainThreadReport, AReportComesOncePerPlaceAndTheProgramGoesOn) {
  adopt_main_thread();
  set_thread_check(ThreadCheck::Report);
  ::testing::internal::CaptureStderr();
  std::thread([] {
    for (int i = 0; i < 3; ++i) require_main_thread();
  }).join();
  require_main_thread();  // the main thread itself: nothing
  const std::string said = ::testing::internal::GetCapturedStderr();
  set_thread_check(ThreadCheck::Stop);
  std::size_t reports = 0;
  for (std::size_t at = said.find("called off the main thread"); at != std::string::npos;
       at = said.find("called off the main thread", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << said;
  EXPECT_NE(said.find("main_thread_test.cpp"), std::string::npos) << said;
}

}  // namespace
}  // namespace dorv::shell
