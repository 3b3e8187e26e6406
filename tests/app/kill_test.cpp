// The command harness killed with SIGKILL in the middle of writes, again and again, then started
// once more: what the killed processes left half done is cleared at that start. The same loop with
// SIGTERM, SIGINT and SIGHUP, which end the harness as "Quit Dorv" does.
//
// Each loop aims its kills at the moment that matters (a key stored but its row not yet, a project
// being staged, a picture or a text file being written) and checks that it did leave something
// behind at least once, so the clearing is really exercised.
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

#include "common/base64.h"
#include "common/json.h"
#include "images/image_folder.h"
#include "platform/credential_store.h"
#include "platform/posix_file.h"
#include "platform/unpublished_file.h"
#include "support/fake_bot_api.h"
#include "support/fake_providers.h"
#include "support/folder_watch.h"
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

using test::any_file;
using test::FolderWatch;

// The hidden files a writer left in `folder`.
std::vector<fs::path> unfinished_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (is_unpublished_file_name(entry.path().filename().string())) found.push_back(entry.path());
  }
  return found;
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
    for (const std::string& mapping : bots_.client_options().connect_to) {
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

  // A Gemini connection whose costs are those of a free account, made by a first harness run.
  std::string connect_gemini(const Json& models) {
    fakes_.set_answer(
        Provider::Gemini, test::FakeRoute::Models,
        test::FakeAnswer::json(
            200, {{"models", Json::array({{{"name", "models/gemini-2.5-flash"},
                                           {"supportedGenerationMethods", Json::array({"generateContent"})}}})}}));
    auto harness = start();
    harness->send(
        {{"id", 1}, {"cmd", "connect_key"}, {"args", {{"key", "AIzaSyA-kill-" + fresh_key()}, {"nickname", ""}}}});
    auto connected = harness->answer(1);
    EXPECT_TRUE(connected && connected->contains("ok")) << (connected ? connected->dump() : "no answer");
    if (!connected || !connected->contains("ok")) return {};
    const std::string id = (*connected)["ok"][0]["id"];
    harness->send({{"id", 2},
                   {"cmd", "configure_connection"},
                   {"args", {{"id", id}, {"costMode", "free_account"}, {"quotaGroup", ""}}}});
    EXPECT_TRUE(harness->answer(2).has_value());
    fakes_.set_answer(Provider::Gemini, test::FakeRoute::Models, test::FakeAnswer::json(200, models));
    return id;
  }

  // How long a file being written into `folder` takes while `run` makes one and lets it finish:
  // from its creation until it is named (moved from its first name) or closed under it. The middle
  // of three runs.
  Clock::duration write_span(const fs::path& folder, const std::function<void(HarnessProcess&)>& run) {
    std::vector<Clock::duration> spans;
    for (int i = 0; i < 3; ++i) {
      auto harness = start();
      FolderWatch watch(folder);
      run(*harness);
      const auto created = watch.wait_for(IN_CREATE, any_file, 30s);
      EXPECT_TRUE(created) << "no file was made in " << folder;
      if (!created) return 0ms;
      const auto from = Clock::now();
      EXPECT_TRUE(watch.wait_for(
          IN_MOVED_FROM | IN_CLOSE_WRITE, [&](std::string_view name) { return name == *created; }, 30s));
      spans.push_back(Clock::now() - from);
    }
    std::sort(spans.begin(), spans.end());
    return spans[1];
  }

  // A picture of `size` bytes that a Gemini connection's generation answers with, saved in
  // `images_`; `generate` asks for one. Answers the connection's id.
  std::string serve_large_pictures(std::size_t size) {
    fs::create_directories(images_);
    picture_ = "\x89PNG\r\n\x1a\n";
    while (picture_.size() < size) picture_ += static_cast<char>('a' + picture_.size() % 26);
    const std::string id = connect_gemini({{"models", Json::array({{{"name", "models/gemini-2.5-flash-image"}}})}});
    const std::string encoded =
        base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(picture_.data()), picture_.size()));
    fakes_.set_answer(
        Provider::Gemini, test::FakeRoute::Call,
        test::FakeAnswer::json(
            200, {{"candidates",
                   Json::array({{{"content", {{"parts", Json::array({{{"inlineData", {{"data", encoded}}}}})}}}}})}}));
    return id;
  }

  void generate(HarnessProcess& harness, const std::string& connection, int request) {
    harness.send(
        {{"id", request},
         {"cmd", "generate_image"},
         {"args", {{"connectionId", connection}, {"model", "gemini-2.5-flash-image"}, {"prompt", "a storm"}}}});
  }

  // Every picture in `images_` that the image check lets through is whole.
  void every_accepted_picture_is_whole(const std::string& when) {
    const DownloadsLocator locator = [&] { return std::optional(downloads_); };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(images_, error)) {
      auto checked = check_generated_image(locator, entry.path().string());
      if (!checked) continue;
      auto bytes = read_generated_image(*checked, 10'000'000, "too large");
      ASSERT_TRUE(bytes) << entry.path();
      EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == picture_)
          << when << ", a torn picture of " << bytes->size() << " bytes was accepted: " << entry.path();
    }
  }

  // Forty rounds of: a start (which must clear what the last kill left in `folder`), `run`, and a
  // kill at a random moment of the write that follows, the middle run's span of it and a half more;
  // `check` looks at what each kill left. Answers how many kills left a writer's hidden file.
  int kill_while_writing(const fs::path& folder, const std::function<void(HarnessProcess&)>& run,
                         const std::function<void(int kill)>& check) {
    const auto span = write_span(folder, run);
    int left_behind = 0;
    for (int kill = 0; kill < 40; ++kill) {
      auto harness = start();
      EXPECT_TRUE(eventually([&] { return unfinished_files(folder).empty(); }, 20s)) << "after kill " << kill;
      FolderWatch watch(folder);
      run(*harness);
      EXPECT_TRUE(watch.wait_for(IN_CREATE, any_file, 30s)) << "round " << kill;
      std::this_thread::sleep_for(span * (random_() % 150) / 100);
      harness->kill();
      if (!unfinished_files(folder).empty()) ++left_behind;
      check(kill);
    }
    return left_behind;
  }

  std::string fresh_key() {
    std::string key = "gsk_kill_";
    for (int i = 0; i < 24; ++i) key += "0123456789abcdef"[random_() % 16];
    return key;
  }

  test::TempFolder temp_{"dorv-kill"};
  const fs::path data_ = temp_.path() / "data";
  const fs::path home_ = temp_.path() / "home";
  test::TestTls tls_{[] {
    std::vector<std::string> names = test::FakeProviders::tls_names();
    for (const std::string& name : test::FakeBotApi::tls_names()) names.push_back(name);
    return names;
  }()};
  test::FakeProviders fakes_{tls_};
  test::FakeBotApi bots_{tls_};
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::mt19937 random_{std::random_device{}()};
  const fs::path downloads_ = home_ / "Downloads";
  const fs::path images_ = downloads_ / "Dorv Images";
  std::string picture_;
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
  for (const Json& slot : (*listed)["ok"])
    (void)store_->erase(slot["id"].get<std::string>(), credential_service::kCompanion);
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

// A bot package takes its name with an empty folder and is written in a hidden staging folder
// beside it, renamed over the empty one when whole: a kill meanwhile leaves the pair, until the next
// start removes it. A package that did get its name is whole.
TEST_F(KillLoop, AnExportCutShortLeavesNothingAfterTheNextStart) {
  const fs::path downloads = home_ / "Downloads";
  fs::create_directories(downloads);
  // The pairs an export cut short leaves: the empty named folder and the hidden staging folder.
  auto leftovers = [&] {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(downloads, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".Dorv-Bot-") || (name.starts_with("Dorv-Bot-") && fs::is_empty(entry.path(), error))) {
        found.push_back(name);
      }
    }
    return found;
  };
  std::string account;
  {
    bots_.queue(test::BotService::Telegram, "getMe",
                test::BotAnswer::ok({{"id", 7001}, {"is_bot", true}, {"username", "shop_bot"}}));
    auto harness = start();
    harness->send({{"id", 1},
                   {"cmd", "connect_social"},
                   {"args", {{"service", "telegram"}, {"token", "700100:AAF-kill_test_token_01"}}}});
    auto connected = harness->answer(1);
    ASSERT_TRUE(connected && connected->contains("ok")) << (connected ? connected->dump() : "no answer");
    account = (*connected)["ok"].back()["id"];
  }
  const Json config = {{"name", "Shop"},       {"knowledge", std::string(20'000, 'k')},
                       {"welcome", "Hi"},      {"handoff", "Call Sara"},
                       {"ownerId", "42"},      {"target", ""},
                       {"post", ""},           {"dailyUtc", ""},
                       {"aiProvider", "none"}, {"aiModel", ""},
                       {"allowPaid", false}};

  int left_behind = 0;
  for (int kill = 0; kill < 40; ++kill) {
    auto harness = start();
    ASSERT_TRUE(eventually([&] { return leftovers().empty(); }, 20s))
        << "after kill " << kill << ": " << ::testing::PrintToString(leftovers());
    FolderWatch watch(downloads);
    harness->send({{"id", 1}, {"cmd", "export_bot"}, {"args", {{"id", account}, {"config", config}}}});
    EXPECT_TRUE(watch.wait_for(IN_CREATE, any_file, 30s)) << "round " << kill;
    std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 20));
    harness->kill();
    if (!leftovers().empty()) ++left_behind;
  }
  EXPECT_GT(left_behind, 0) << "no kill fell while a package was being written";

  auto last = start();
  EXPECT_TRUE(eventually([&] { return leftovers().empty(); }, 20s)) << ::testing::PrintToString(leftovers());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(downloads, error)) {
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator()), 8) << entry.path();
  }
  (void)store_->erase(account, credential_service::kSocial);
}

// A generated picture is written under a hidden name and named only when whole: a kill meanwhile
// leaves the hidden file, which the image check refuses and the next start removes. No torn picture
// ever has a final name, so none can be posted.
TEST_F(KillLoop, NoTornPictureIsEverNamedOrAccepted) {
  const fs::path& images = images_;
  // Enough bytes after the signature that writing them takes a while.
  const std::string id = serve_large_pictures(3'000'000);
  ASSERT_FALSE(id.empty());
  int request = 10;
  const auto generate_one = [&](HarnessProcess& harness) { generate(harness, id, ++request); };

  EXPECT_GT(
      kill_while_writing(images, generate_one,
                         [&](int kill) { every_accepted_picture_is_whole("after kill " + std::to_string(kill)); }),
      0)
      << "no kill fell while a picture was being written";

  auto last = start();
  EXPECT_TRUE(eventually([&] { return unfinished_files(images).empty(); }, 20s));
  std::size_t named = 0;
  for (const auto& entry : fs::directory_iterator(images)) {
    ++named;
    const auto bytes = read_whole_file(entry.path().c_str());
    EXPECT_TRUE(bytes == picture_) << entry.path() << " holds " << (bytes ? bytes->size() : 0) << " bytes";
  }
  EXPECT_GE(named, 3u) << "the unkilled runs named their pictures";
  (void)store().erase(id, credential_service::kCompanion);
}

// A text file the desktop agent saves is written, flushed and read back under a hidden name and
// given the model's name only then: after a kill there is no file of that name or the whole one, so
// a later save of the same name is never refused for a torn file.
TEST_F(KillLoop, NoTornTextFileIsEverNamed) {
  const fs::path downloads = home_ / "Downloads";
  fs::create_directories(downloads);
  const std::string id =
      connect_gemini({{"models", Json::array({{{"name", "models/gemini-2.5-flash"},
                                               {"supportedGenerationMethods", Json::array({"generateContent"})}}})}});
  ASSERT_FALSE(id.empty());
  // The size that was found torn at 65,536 bytes.
  std::string content;
  while (content.size() < 90'000) content += "line " + std::to_string(content.size()) + "\n";
  content.resize(90'000);
  // Each save is the task's first step; whatever the model is asked after it ends the task. A killed
  // task never asks, so the scripted steps stay one per run.
  const Json done = {{"status", "done"}, {"summary", "Finished"}, {"evidence", "Saved"}};
  fakes_.set_answer(Provider::Gemini, test::FakeRoute::Call,
                    test::FakeAnswer::json(200, test::fake_call_answer(Provider::Gemini, done.dump())));
  int request = 10;
  std::vector<std::string> names;
  const auto save = [&](HarnessProcess& harness) {
    names.push_back("kill-" + std::to_string(names.size()) + ".txt");
    const Json step = {{"status", "act"},
                       {"summary", "Save the notes"},
                       {"action", {{"kind", "savetext"}, {"name", names.back()}, {"content", content}}}};
    fakes_.queue_call_texts(Provider::Gemini, {step.dump()});
    harness.send({{"id", ++request}, {"cmd", "set_desktop_enabled"}, {"args", {{"enabled", true}}}});
    harness.send({{"id", ++request},
                  {"cmd", "start_desktop"},
                  {"args",
                   {{"taskId", "kill"},
                    {"text", "Save my notes to my Downloads"},
                    {"connectionId", id},
                    {"model", "gemini-2.5-flash"},
                    {"approved", true}}}});
  };
  // Each file of the model's names holds the whole text.
  const auto every_named_file_is_whole = [&](const std::string& when) {
    for (const std::string& name : names) {
      if (!fs::exists(downloads / name)) continue;
      const auto bytes = read_whole_file((downloads / name).c_str());
      EXPECT_TRUE(bytes == content) << when << ": " << name << " holds " << (bytes ? bytes->size() : 0) << " bytes";
    }
  };

  EXPECT_GT(kill_while_writing(downloads, save,
                               [&](int kill) { every_named_file_is_whole("after kill " + std::to_string(kill)); }),
            0)
      << "no kill fell while a text file was being written";

  auto last = start();
  EXPECT_TRUE(eventually([&] { return unfinished_files(downloads).empty(); }, 20s));
  every_named_file_is_whole("after the last start");
  (void)store().erase(id, credential_service::kCompanion);
}

struct QuitSignal {
  int number;
  const char* name;
  int rounds;
  friend void PrintTo(const QuitSignal& quit, std::ostream* out) { *out << quit.name << " x" << quit.rounds; }
};

class SignalLoop : public KillLoop, public ::testing::WithParamInterface<QuitSignal> {};

// A signal at a random moment of a picture's write, or two in a row, ends the harness as "Quit Dorv"
// does: it exits by itself with the quit's code 0, a picture it answered for is named and whole, no torn picture is
// ever named or accepted, and what the cut write left under its hidden name goes at the next start.
TEST_P(SignalLoop, EndsAsQuitDoesWithNothingLostOrTorn) {
  const QuitSignal quit = GetParam();
  const fs::path& images = images_;
  // Smaller than the kill loop's: each round's wait is spread over the write's own span, so a short
  // write is hit as often, and the hundred rounds stay quick.
  const std::string id = serve_large_pictures(600'000);
  ASSERT_FALSE(id.empty());
  int request = 10;
  const auto span = write_span(images, [&](HarnessProcess& harness) { generate(harness, id, ++request); });

  int cut_short = 0;
  for (int round = 0; round < quit.rounds; ++round) {
    const std::string when = std::string("after ") + quit.name + " " + std::to_string(round);
    auto harness = start();
    ASSERT_TRUE(eventually([&] { return unfinished_files(images).empty(); }, 20s)) << when;
    FolderWatch watch(images);
    generate(*harness, id, ++request);
    ASSERT_TRUE(watch.wait_for(IN_CREATE, any_file, 30s)) << when;
    std::this_thread::sleep_for(span * (random_() % 150) / 100);
    harness->signal(quit.number);
    // Every other round a second one follows while the first one's quit runs: it changes nothing.
    if (round % 2 == 1) harness->signal(quit.number);
    // Its output is read to the end meanwhile: an answer holds the picture, and a harness whose
    // output pipe is full waits on it before it can quit. What it answered before it ended is kept.
    std::optional<std::string> answered;
    (void)harness->wait_for_line(
        [&](const Json& line) {
          if (line.contains("id") && line["id"] == request && line.contains("ok")) answered = line["ok"]["path"];
          return false;
        },
        60s);
    // No fixed wait: the kernel tells when the process is gone.
    const std::optional<int> status = harness->wait_for_end(60s);
    ASSERT_TRUE(status) << when << ": the harness did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << when << ": the harness ended with status " << *status << ", not the quit's code 0";
    // The picture it answered for is named, and whole.
    if (answered) {
      const auto bytes = read_whole_file(answered->c_str());
      EXPECT_TRUE(bytes == picture_) << when << ": the answered " << *answered << " holds "
                                     << (bytes ? bytes->size() : 0) << " bytes";
    }
    if (!unfinished_files(images).empty()) ++cut_short;
    every_accepted_picture_is_whole(when);
  }
  EXPECT_GT(cut_short, 0) << "no " << quit.name << " fell while a picture was being written";

  auto last = start();
  EXPECT_TRUE(eventually([&] { return unfinished_files(images).empty(); }, 20s));
  for (const auto& entry : fs::directory_iterator(images)) {
    const auto bytes = read_whole_file(entry.path().c_str());
    EXPECT_TRUE(bytes == picture_) << entry.path() << " holds " << (bytes ? bytes->size() : 0) << " bytes";
  }
  (void)store().erase(id, credential_service::kCompanion);
}

// Logout, shutdown and kill send SIGTERM, Ctrl+C SIGINT, a closed terminal SIGHUP.
INSTANTIATE_TEST_SUITE_P(Signals, SignalLoop,
                         ::testing::Values(QuitSignal{SIGTERM, "SIGTERM", 100}, QuitSignal{SIGINT, "SIGINT", 20},
                                           QuitSignal{SIGHUP, "SIGHUP", 20}),
                         [](const ::testing::TestParamInfo<QuitSignal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorv
