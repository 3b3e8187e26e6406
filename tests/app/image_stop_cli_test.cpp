// The stop shortcut pressed through the harness's own input line, {"shortcut":"pressed"}, while the
// fake Gemini holds its image answer: the harness as a process of its own, with the session's real
// keyring and a Downloads folder of the test's own in its environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/base64.h"
#include "support/fake_providers.h"
#include "support/harness_process.h"
#include "support/picture_fixtures.h"
#include "support/session.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"

namespace dorv {
namespace {

using test::FakeAnswer;
using test::FakeRoute;
namespace fs = std::filesystem;

TEST(ImageStopThroughTheHarness, TheShortcutWhileTheAnswerIsHeldEndsWithoutAFile) {
  SKIP_WITHOUT_SESSION_BUS();
  test::TempFolder temp{"dorv-image-stop"};
  const fs::path config = temp.path() / "config";
  const fs::path downloads = temp.path() / "downloads";
  fs::create_directories(config);
  fs::create_directories(downloads);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";

  test::TestTls tls{test::FakeProviders::tls_names()};
  test::FakeProviders fakes{tls};
  test::HarnessProcess harness(
      test::harness_arguments(DORV_HARNESS_PATH, (temp.path() / "data").string(), fakes.client_options()),
      {"XDG_CONFIG_HOME=" + config.string()});
  ASSERT_TRUE(harness.running());

  fakes.set_answer(
      Provider::Gemini, FakeRoute::Models,
      FakeAnswer::json(
          200, {{"models", Json::array({{{"name", "models/gemini-2.5-flash"},
                                         {"supportedGenerationMethods", Json::array({"generateContent"})}}})}}));
  harness.send(
      {{"id", 1}, {"cmd", "connect_key"}, {"args", {{"key", "AIzaSyA-stop-test-key-0123456789"}, {"nickname", ""}}}});
  const auto connected = harness.answer(1);
  ASSERT_TRUE(connected && connected->contains("ok")) << (connected ? connected->dump() : "no answer");
  const std::string id = (*connected)["ok"][0]["id"];
  harness.send({{"id", 2},
                {"cmd", "configure_connection"},
                {"args", {{"id", id}, {"costMode", "free_account"}, {"quotaGroup", ""}}}});
  ASSERT_TRUE(harness.answer(2).has_value());
  fakes.set_answer(Provider::Gemini, FakeRoute::Models,
                   FakeAnswer::json(200, {{"models", Json::array({{{"name", "models/gemini-2.5-flash-image"}}})}}));

  const std::string picture = base64_encode(test::solid_png(2, 2));
  fakes.set_answer(
      Provider::Gemini, FakeRoute::Call,
      FakeAnswer::held(FakeAnswer::json(
          200, {{"candidates",
                 Json::array({{{"content", {{"parts", Json::array({{{"inlineData", {{"data", picture}}}}})}}}}})}})));
  harness.send({{"id", 3},
                {"cmd", "generate_image"},
                {"args", {{"connectionId", id}, {"model", "gemini-2.5-flash-image"}, {"prompt", "a storm"}}}});
  ASSERT_TRUE(fakes.wait_for_held(1, std::chrono::seconds(10)));
  harness.send({{"shortcut", "pressed"}});
  const auto stopped = harness.answer(3, std::chrono::seconds(10));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(
      *stopped,
      Json({{"id", 3}, {"err", "Stopped; image service may still complete/bill the request. No automatic retry."}}));
  EXPECT_FALSE(fs::exists(downloads / "Dorv Images") && !fs::is_empty(downloads / "Dorv Images"));

  harness.send({{"id", 4}, {"cmd", "remove_connection"}, {"args", {{"id", id}}}});
  EXPECT_TRUE(harness.answer(4).has_value());
}

}  // namespace
}  // namespace dorv
