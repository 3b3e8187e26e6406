/*
 * Starts the whole program on a prepared data folder and checks what the start leaves on disk or
 * reports as its error. Most tests go through start_once, which ends the program again before it
 * returns, and then look at the files directly or through a separate SQLite connection. A second
 * start_once on the same folder stands for the next launch, which shows what is kept, rewritten or
 * removed.
 */
#include <gtest/gtest.h>

#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "app/runtime.h"
#include "harness.h"

namespace dorv {
namespace {

using testing::HarnessApp;

class Startup : public ::testing::Test {
 protected:
  // The harness is destroyed on return, so the program is gone before the test reads the files or
  // starts it again. Only the outcome of the start is left to the caller.
  Status start_once() {
    HarnessApp harness(testing::with_data_dir(folder_));
    return harness.start();
  }

  // Runs one statement on a file with a connection of the test's own.
  static std::string scalar(const std::filesystem::path& file, const std::string& sql) {
    // The connection is a temporary that ends with this statement, so it is not open during a
    // later start.
    return test::RawConnection(file).scalar(sql);
  }

  test::TempFolder temp_{"dorv-app"};
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(Startup, AFreshFolderGetsBothDatabasesWithTheirSchema) {
  ASSERT_TRUE(start_once());
  const auto vault = folder_ / "dorv.sqlite";
  const auto memory = folder_ / "memory.sqlite";
  ASSERT_TRUE(std::filesystem::exists(vault));
  ASSERT_TRUE(std::filesystem::exists(memory));
  // The WAL mode is stored in the database file, so a separate connection sees what the program
  // chose.
  EXPECT_EQ(scalar(vault, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(vault, "PRAGMA user_version"), "1");
  EXPECT_EQ(scalar(memory, "PRAGMA user_version"), "0");
  // The inner query sorts the names before they are joined, so the result does not depend on the
  // order of creation. SQLite's own tables are filtered out.
  EXPECT_EQ(scalar(vault,
                   "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                   "WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "diagnostic_events,model_health,route_prefs,slots");
  EXPECT_EQ(scalar(memory, "SELECT group_concat(name, ',') FROM sqlite_master WHERE type='table'"), "personal_memory");
}

TEST_F(Startup, ALaterStartKeepsRowsAndWritesTheVersionAgain) {
  ASSERT_TRUE(start_once());
  const auto vault = folder_ / "dorv.sqlite";
  // RETURNING gives the insert a result row, so it can go through scalar like a query.
  scalar(vault, "INSERT INTO slots(id, fingerprint, metadata, created) VALUES('a', 'f', '{}', 1) RETURNING id");
  // A version of 9 must be back at 1 after the next start: the number is written each time, even
  // over a higher one, and the rows stay.
  scalar(vault, "PRAGMA user_version=9");
  scalar(folder_ / "memory.sqlite", "INSERT INTO personal_memory(id, notes, enabled) VALUES(1, 'n', 1) RETURNING id");
  ASSERT_TRUE(start_once());
  EXPECT_EQ(scalar(vault, "SELECT count(*) FROM slots"), "1");
  EXPECT_EQ(scalar(vault, "PRAGMA user_version"), "1");
  EXPECT_EQ(scalar(folder_ / "memory.sqlite", "SELECT notes FROM personal_memory"), "n");
}

TEST_F(Startup, AGarbageMetadataFileEndsSetUpBeforeMemoryIsOpened) {
  std::filesystem::create_directories(folder_);
  {
    std::ofstream garbage(folder_ / "dorv.sqlite", std::ios::binary);
    // The fixed seed gives the same 8192 bytes on each run.
    std::mt19937 random(7);
    for (int i = 0; i < 8192; ++i) garbage.put(static_cast<char>(random()));
  }
  Status started = start_once();
  ASSERT_FALSE(started);
  // SQLite may refuse such a file when it is opened or only at the first statement, so either
  // message is accepted.
  EXPECT_TRUE(started.error() == "Cannot open local metadata database" ||
              started.error() == "Cannot initialize metadata database")
      << started.error();
  // The missing file shows the order: the metadata database comes first, and its failure ends the
  // start before the memory database is created.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "memory.sqlite"));
}

TEST_F(Startup, AFolderThatCannotBeCreatedFailsWithTheSystemsText) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "file") << "x";
  // A regular file stands where a parent folder is needed, so creating the path must fail. The
  // wording is the system's, so the test only asks for some text.
  HarnessApp harness(testing::with_data_dir(folder_ / "file" / "app"));
  Status started = harness.start();
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

TEST_F(Startup, AHeldShortcutLeavesTheAppRunningWithoutIt) {
  HarnessApp harness(testing::with_data_dir(folder_));
  // Has to be set before the start, because the shortcut is requested during it. The refusal must
  // not fail the start; it only shows in the command's answer and in the flag.
  harness.backend().headless_shortcuts().set_held_by_other_program(true);
  ASSERT_TRUE(harness.start());
  EXPECT_EQ(harness.call("stop_shortcut_available").value, Json(false));
  EXPECT_FALSE(harness.runtime()->stop_shortcut_registered.load());
}

// A process killed while replacing the account list (or the folder's id) leaves the writer's hidden
// new file beside it; the next start removes it and keeps everything else.
TEST_F(Startup, AStartRemovesTheNewFilesOfKilledWritesAndKeepsTheFolderId) {
  const std::string list = R"([{"id":"a","service":"telegram","username":"u","botId":1}])";
  const struct {
    const char* name;
    // A file goes only if its name has the leading dot, one of the two known base names and a
    // six-character ending like Ab12Cd. A seven-character ending, a missing dot or the database's
    // name keeps it.
    bool removed;
  } files[] = {
      {".social-accounts.json.Ab12Cd", true},   {".data-folder-id.x9Y8z7", true},
      {".social-accounts.json.notmine", false}, {"social-accounts.json.Ab12Cd", false},
      {".dorv.sqlite.Ab12Cd", false},
  };
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "social-accounts.json") << list;
  // The content is JSON cut off in the middle, as a killed write would leave it.
  for (const auto& file : files) std::ofstream(folder_ / file.name) << "[{\"id\":";

  ASSERT_TRUE(start_once());
  for (const auto& file : files) EXPECT_EQ(std::filesystem::exists(folder_ / file.name), !file.removed) << file.name;
  std::ifstream kept(folder_ / "social-accounts.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), list);

  const auto read_id = [&] {
    std::ifstream in(folder_ / "data-folder-id");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string id = read_id();
  EXPECT_EQ(id.size(), 36u);
  // The second start has to read the stored id back; making a new one would change it.
  ASSERT_TRUE(start_once());
  EXPECT_EQ(read_id(), id);
}

}  // namespace
}  // namespace dorv
