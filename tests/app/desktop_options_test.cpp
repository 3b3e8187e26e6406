// The connection refresh before a desktop task, through the command harness against the fake
// providers over loopback HTTPS and an in-memory credential store.
#include <gtest/gtest.h>

#include "harness.h"
#include "support/fake_providers.h"
#include "support/memory_credential_store.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"

namespace dorv {
namespace {

using test::FakeAnswer;
using test::FakeRoute;

// Builds a model listing body, for example {"data":[{"id":"old-model"}]}. Starting from
// Json::array() keeps "data" an empty array, not null, when there are no ids.
Json model_list(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const std::string& id : ids) data.push_back({{"id", id}});
  return {{"data", data}};
}

class DesktopOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupOptions options = testing::with_data_dir(temp_.path());
    options.http = fakes_.client_options();
    options.credentials = std::make_shared<test::MemoryCredentialStore>();
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
    // Must be set before the key is connected, because the new connection takes its models from
    // this answer. The stop test later expects "old-model" to be still there.
    fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(200, model_list({"old-model"})));
    auto list = harness_->call("connect_key", {{"key", "gsk_0123456789abcdefWXYZ"}, {"nickname", "team key"}});
    ASSERT_TRUE(list.ok) << list.value;
    id_ = list.value[0]["id"];
    // Settings made by the user, which a refresh has to carry over while it replaces the models.
    ASSERT_TRUE(harness_->call("configure_connection", {{"id", id_}, {"costMode", "paid"}, {"quotaGroup", "team"}}).ok);
  }

  // Order matters here: fakes_ is built on tls_, and harness_, declared after both, is destroyed
  // before the servers and the folder it uses.
  test::TempFolder temp_{"dorv-desktop-options"};
  test::TestTls tls_{test::FakeProviders::tls_names()};
  test::FakeProviders fakes_{tls_};
  std::unique_ptr<testing::HarnessApp> harness_;
  std::string id_;
};

TEST_F(DesktopOptions, AnswersTheRefreshedConnectionAsTheListHasIt) {
  fakes_.set_answer(Provider::Groq, FakeRoute::Models,
                    FakeAnswer::json(200, model_list({"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"})));
  const auto refreshed = harness_->call("desktop_options", {{"connectionId", id_}});
  ASSERT_TRUE(refreshed.ok) << refreshed.value;
  EXPECT_EQ(refreshed.value["models"], Json::array({"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"}));
  EXPECT_EQ(refreshed.value["costMode"], "paid");
  EXPECT_EQ(refreshed.value["quotaGroup"], "team");
  EXPECT_EQ(refreshed.value["nickname"], "team key");
  const auto list = harness_->call("list_connections");
  ASSERT_TRUE(list.ok);
  // The same members in the same order as the connection list writes them.
  EXPECT_EQ(refreshed.value.dump(), list.value[0].dump());

  // An id that matches no connection is answered with a message instead of a connection.
  EXPECT_EQ(harness_->call("desktop_options", {{"connectionId", "nope"}}).value, Json("Choose a connected provider"));
}

TEST_F(DesktopOptions, TheStopEndsARefreshAtOnce) {
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held());
  auto pending = harness_->call_async("desktop_options", Json{{"connectionId", id_}});
  // The stop has to find the request already waiting at the provider, so the test goes on only
  // once one is held.
  ASSERT_TRUE(harness_->run_until([&] { return fakes_.wait_for_held(1, std::chrono::milliseconds(10)); }));
  // Another long command is refused while the refresh holds the gate.
  EXPECT_EQ(harness_->call("desktop_options", {{"connectionId", id_}}).value, Json("A task is already running"));
  ASSERT_TRUE(harness_->call("stop_all").ok);
  // The held answer is not released in this test, so the pending command can finish only through
  // the stop.
  ASSERT_TRUE(harness_->run_until([&] { return pending->has_value(); }, std::chrono::seconds(5)));
  EXPECT_FALSE((*pending)->ok);
  EXPECT_EQ((*pending)->value, Json("Cancelled"));
  // A cancelled refresh leaves the stored models as they were.
  EXPECT_EQ(harness_->call("list_connections").value[0]["models"], Json::array({"old-model"}));
}

}  // namespace
}  // namespace dorv
