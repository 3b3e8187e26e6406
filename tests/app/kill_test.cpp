// The command harness killed with SIGKILL in the middle of writes, again and again, then started
// once more: what the killed processes left half done is cleared at that start.
//
// Each loop aims its kills at the moment that matters (a key stored but its row not yet, a project
// being staged) and checks that it did leave something behind at least once, so the clearing is
// really exercised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/credential_store.h"
#include "support/fake_providers.h"
#include "support/harness_process.h"
#include "support/raw_sqlite.h"
#include "support/session.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::HarnessProcess;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until `done` holds, looking again every few milliseconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class KillLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    fakes_.set_answer(Provider::Groq, test::FakeRoute::Models,
                      test::FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
    const auto options = fakes_.client_options();
    arguments_ = {DORV_HARNESS_PATH, "--data-dir", data_.string(), "--cacert", *options.ca_file};
    for (const std::string& mapping : options.connect_to) {
      arguments_.push_back("--connect-to");
      arguments_.push_back(mapping);
    }
    fs::create_directories(home_);
    environment_ = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (temp_.path() / "config").string()};
  }

  // The keyring as this test's data folder sees it: listing finds the entries its harness runs
  // stamped with the folder's id (made at the first start), never another folder's.
  CredentialStore& store() {
    if (!store_->folder_id().empty()) return *store_;
    std::ifstream file(data_ / "data-folder-id");
    store_ = make_secret_service_store(std::string(std::istreambuf_iterator<char>(file), {}));
    return *store_;
  }

  // A harness whose set-up step has finished (it answers only then).
  std::unique_ptr<HarnessProcess> start() {
    auto harness = std::make_unique<HarnessProcess>(arguments_, environment_);
    harness->send({{"id", 0}, {"cmd", "stop_shortcut_available"}});
    EXPECT_TRUE(harness->answer(0).has_value()) << "the harness did not start";
    return harness;
  }

  // The ids of the connection rows, read as the next start would read them.
  std::set<std::string> row_ids() {
    std::set<std::string> ids;
    if (!fs::exists(data_ / "dorv.sqlite")) return ids;
    test::RawConnection database(data_ / "dorv.sqlite");
    for (const std::string& id : database.rows("SELECT id FROM slots")) ids.insert(id);
    return ids;
  }

  // API keys in the session's keyring that this test's harness runs stored and no row names.
  std::set<std::string> orphaned_keys() {
    std::set<std::string> orphans;
    auto entries = store().list(credential_service::kCompanion);
    if (!entries) return {"<the keyring cannot be listed>"};
    const std::set<std::string> rows = row_ids();
    for (const std::string& entry : *entries) {
      if (!rows.contains(entry)) orphans.insert(entry);
    }
    return orphans;
  }

  std::string fresh_key() {
    std::string key = "gsk_kill_";
    for (int i = 0; i < 24; ++i) key += "0123456789abcdef"[random_() % 16];
    return key;
  }

  test::TempFolder temp_{"dorv-kill"};
  const fs::path data_ = temp_.path() / "data";
  const fs::path home_ = temp_.path() / "home";
  test::TestTls tls_{test::FakeProviders::tls_names()};
  test::FakeProviders fakes_{tls_};
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::mt19937 random_{std::random_device{}()};
};

// A key is stored in the keyring before its row is written: a kill in between leaves the key
// with no connection, until the next start removes it.
TEST_F(KillLoop, KeysLeftWithoutAConnectionAreRemovedAtTheNextStart) {
  // How long a whole addition takes once detection has asked the fake: the key is stored, and its
  // row written, within that span.
  std::vector<Clock::duration> spans;
  for (int i = 0; i < 3; ++i) {
    auto harness = start();
    const std::size_t requests = fakes_.request_count();
    harness->send({{"id", 1}, {"cmd", "connect_key"}, {"args", {{"key", fresh_key()}, {"nickname", ""}}}});
    ASSERT_TRUE(fakes_.wait_for_requests(requests + 1, 20s));
    const auto asked = Clock::now();
    auto answer = harness->answer(1);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
    spans.push_back(Clock::now() - asked);
  }
  std::sort(spans.begin(), spans.end());
  const auto span = spans[1];

  int left_behind = 0;
  for (int kill = 0; kill < 40; ++kill) {
    auto harness = start();
    ASSERT_TRUE(harness->running());
    // The start clears what the previous kill left.
    ASSERT_TRUE(eventually([&] { return orphaned_keys().empty(); }, 20s)) << "after kill " << kill;
    const std::size_t requests = fakes_.request_count();
    harness->send({{"id", 1}, {"cmd", "connect_key"}, {"args", {{"key", fresh_key()}, {"nickname", ""}}}});
    ASSERT_TRUE(fakes_.wait_for_requests(requests + 1, 20s));
    // Somewhere in the later part of the addition, where the key is stored before its row.
    std::this_thread::sleep_for(span * (20 + random_() % 90) / 100);
    harness->kill();
    if (!orphaned_keys().empty()) ++left_behind;
  }
  EXPECT_GT(left_behind, 0) << "no kill fell between storing a key and writing its row";

  auto last = start();
  EXPECT_TRUE(eventually([&] { return orphaned_keys().empty(); }, 20s));
  // Every connection that was stored still has its key.
  last->send({{"id", 2}, {"cmd", "list_connections"}});
  auto listed = last->answer(2);
  ASSERT_TRUE(listed && listed->contains("ok")) << (listed ? listed->dump() : "no answer");
  auto entries = store().list(credential_service::kCompanion);
  ASSERT_TRUE(entries.has_value());
  for (const Json& slot : (*listed)["ok"]) {
    EXPECT_NE(std::find(entries->begin(), entries->end(), slot["id"].get<std::string>()), entries->end());
  }
  for (const Json& slot : (*listed)["ok"]) (void)store_->erase(slot["id"].get<std::string>(), credential_service::kCompanion);
}

// An approved project is written into a hidden staging folder and renamed when complete: a kill
// meanwhile leaves the staging folder, until the next start removes it. No project ever appears
// half-written under its final name.
TEST_F(KillLoop, StagingFoldersOfKilledWritesAreRemovedAtTheNextStart) {
  Json files = Json::array();
  for (int i = 0; i < 29; ++i) {
    files.push_back({{"path", "pages/page-" + std::to_string(i) + ".html"}, {"content", std::string(2500, 'p')}});
  }
  files.push_back({{"path", "index.html"}, {"content", "<h1>site</h1>"}});
  const Json proposal = {{"summary", "A site"}, {"action", {{"kind", "project"}, {"name", "site"}, {"files", files}}}};
  fakes_.set_answer(Provider::Groq, test::FakeRoute::Call,
                    test::FakeAnswer::json(200, test::fake_call_answer(Provider::Groq, proposal.dump())));
  const fs::path projects = home_ / "Documents" / "Dorv Projects";
  auto staging_folders = [&] {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(projects, error)) {
      if (entry.path().filename().string().starts_with(".pending-")) found.push_back(entry.path());
    }
    return found;
  };

  std::string connection;
  {
    auto harness = start();
    harness->send({{"id", 1}, {"cmd", "connect_key"}, {"args", {{"key", fresh_key()}, {"nickname", ""}}}});
    auto connected = harness->answer(1);
    ASSERT_TRUE(connected && connected->contains("ok")) << (connected ? connected->dump() : "no answer");
    connection = (*connected)["ok"][0]["id"];
  }

  int left_behind = 0;
  for (int kill = 0; kill < 30; ++kill) {
    auto harness = start();
    ASSERT_TRUE(eventually([&] { return staging_folders().empty(); }, 20s)) << "after kill " << kill;
    harness->send({{"id", 1},
                   {"cmd", "ask"},
                   {"args",
                    {{"taskId", "t"},
                     {"text", "make a site"},
                     {"connectionId", connection},
                     {"model", "llama-3.3-70b-versatile"},
                     {"screen", false},
                     {"project", true}}}});
    auto asked = harness->answer(1);
    ASSERT_TRUE(asked && asked->contains("ok")) << (asked ? asked->dump() : "no answer");
    ASSERT_EQ((*asked)["ok"]["kind"], "proposal") << asked->dump();
    harness->send({{"id", 2}, {"cmd", "approve_action"}, {"args", {{"id", (*asked)["ok"]["proposal"]["id"]}}}});
    eventually([&] { return !staging_folders().empty(); }, 5s);
    std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 30));
    harness->kill();
    if (!staging_folders().empty()) ++left_behind;
  }
  EXPECT_GT(left_behind, 0) << "no kill fell while a project was being staged";

  auto last = start();
  EXPECT_TRUE(eventually([&] { return staging_folders().empty(); }, 20s));
  // What did get its final name is whole.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(projects, error)) {
    std::size_t count = 0;
    for (const auto& file : fs::recursive_directory_iterator(entry.path())) count += file.is_regular_file();
    EXPECT_EQ(count, files.size()) << entry.path();
  }
  (void)store_->erase(connection, credential_service::kCompanion);
}

}  // namespace
}  // namespace dorv
