// The page's kept entries held in the data folder while its storage is dropped: written whole and
// private, handed back at the next start, and let go once the engine's database has them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/held_page_storage.h"
#include "harness.h"
#include "platform/posix_file.h"
#include "support/folder_watch.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using testing::HarnessApp;

const Json kKept = {{"dorv.settings", R"({"theme":"white"})"},
                    {"dorv.tasks", R"([{"id":"t1","title":"Water the plants"}])"},
                    {"dorv.messages", "[]"}};

std::string served_entry_page(shell::App& app) {
  const shell::AssetResponse response = app.serve("/");
  return std::string(response.body.begin(), response.body.end());
}

bool marked(shell::App& app) { return served_entry_page(app).find(kHeldStorageMark) != std::string::npos; }

class HeldStorage : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_ / kHeldPageStorageFile; }

  test::TempFolder temp_{"dorv-held-storage"};
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(HeldStorage, IsWrittenWholeUnderItsNameAndForTheOwnerOnly) {
  test::FolderWatch watch(folder_);
  ASSERT_TRUE(write_held_page_storage(folder_, kKept));
  // A hidden new file is made and written, then renamed to the name: the name never holds a part.
  const auto hidden = [](std::string_view name) { return is_replacement_leftover(name, kHeldPageStorageFile); };
  const auto named = [](std::string_view name) { return name == kHeldPageStorageFile; };
  EXPECT_TRUE(watch.wait_for(IN_CREATE, hidden, std::chrono::seconds(5)));
  EXPECT_TRUE(watch.wait_for(IN_MOVED_TO, named, std::chrono::seconds(5)));
  EXPECT_EQ(read_held_page_storage(folder_), kKept);
  ASSERT_TRUE(write_held_page_storage(folder_, Json{{"dorv.messages", "[]"}}));
  struct stat status {};
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
  EXPECT_EQ(read_held_page_storage(folder_), (Json{{"dorv.messages", "[]"}}));

  ASSERT_TRUE(remove_held_page_storage(folder_));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(read_held_page_storage(folder_), std::nullopt);
}

TEST_F(HeldStorage, AFileThatIsNotEntriesHoldsNothing) {
  for (const std::string text :
       {"", "{", "[]", R"({"entries":[]})", R"({"entries":{"dorv.tasks":[]}})", R"({"kept":{}})"}) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(read_held_page_storage(folder_), std::nullopt) << text;
  }
  EXPECT_EQ(page_entries_from(Json{{"dorv.welcomed", true}}), std::nullopt);
  EXPECT_EQ(page_entries_from(Json::array()), std::nullopt);
  EXPECT_EQ(page_entries_from(Json::object()), Json::object());
}

TEST_F(HeldStorage, ANewerHoldIsNeverLetGoForAnOlderOne) {
  HeldPageStorage held(folder_);
  EXPECT_FALSE(held.holding());
  const auto first = held.hold(kKept);
  const auto second = held.hold(Json{{"dorv.messages", "[]"}});
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(held.release(*first));
  EXPECT_EQ(read_held_page_storage(folder_), (Json{{"dorv.messages", "[]"}}));
  EXPECT_TRUE(held.release(*second));
  EXPECT_FALSE(held.holding());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(HeldStorage, TheMarkGoesOnTheDocumentsOwnTag) {
  EXPECT_EQ(with_held_storage_mark("<!doctype html><html lang=\"en\"><body></body></html>"),
            "<!doctype html><html data-storage-held lang=\"en\"><body></body></html>");
  EXPECT_EQ(with_held_storage_mark("<!doctype html><html><body></body></html>"),
            "<!doctype html><html data-storage-held><body></body></html>");
  EXPECT_EQ(with_held_storage_mark("<p>no document</p>"), "<p>no document</p>");
}

// Through the commands, as the page calls them, across a start that finds what a killed run held.
TEST_F(HeldStorage, HeldBeforeTheDropHandedBackAtTheNextStartAndLetGoWhenWrittenBack) {
  {
    HarnessApp harness(testing::with_data_dir(folder_));
    ASSERT_TRUE(harness.start());
    EXPECT_FALSE(marked(harness.app()));
    const auto refused = harness.call("forget_page_storage", Json{{"kept", Json{{"dorv.tasks", Json::array()}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Invalid page storage");
    EXPECT_FALSE(std::filesystem::exists(file())) << "a refused call holds nothing";

    // A long conversation goes whole: the bridge bounds a message's depth, not its length.
    Json kept = kKept;
    kept["dorv.messages"] = "[" + std::string(4 * 1024 * 1024, ' ') + "]";
    const auto dropped = harness.call("forget_page_storage", Json{{"kept", kept}});
    ASSERT_TRUE(dropped.ok) << dropped.value;
    EXPECT_EQ(read_held_page_storage(folder_), kept);
    EXPECT_TRUE(marked(harness.app()));
    // The run ends here as a kill would end it: the page never said it wrote the entries back.
  }
  HarnessApp again(testing::with_data_dir(folder_));
  ASSERT_TRUE(again.start());
  EXPECT_TRUE(marked(again.app()));
  const auto handed = again.call("held_page_storage");
  ASSERT_TRUE(handed.ok) << handed.value;
  EXPECT_EQ(handed.value.size(), kKept.size());
  EXPECT_EQ(handed.value.value("dorv.messages", std::string()).size(), 4 * 1024 * 1024 + 2);
  EXPECT_EQ(handed.value["dorv.tasks"], kKept["dorv.tasks"]);
  const auto written = again.call("page_storage_written_back");
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(written.value, true);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(marked(again.app()));
  EXPECT_EQ(again.call("held_page_storage").value, nullptr);
}

TEST_F(HeldStorage, AStartRemovesTheNewFileAKilledWriteLeft) {
  const std::filesystem::path left = folder_ / ("." + std::string(kHeldPageStorageFile) + ".Ab12Cd");
  std::ofstream(left) << R"({"entries":{"dorv.messages":"[]"}})";
  HarnessApp harness(testing::with_data_dir(folder_));
  ASSERT_TRUE(harness.start());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(marked(harness.app()));
}

// The engine's database of one origin's storage, as the web engine lays it out.
class EngineDatabase {
 public:
  explicit EngineDatabase(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &handle_);
    run("PRAGMA journal_mode=WAL; CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL)");
  }
  ~EngineDatabase() { sqlite3_close(handle_); }
  void run(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3* handle_ = nullptr;
};

TEST_F(HeldStorage, TheEngineHoldsTheEntriesOnlyOnceItHasCommittedEveryKey) {
  // A folder name that a file URI must escape.
  const std::filesystem::path engine = folder_ / "web view ?#%" / "localstorage";
  std::filesystem::create_directories(engine);
  const std::filesystem::path database = engine / "dorv_localhost_0.localstorage";
  const std::vector<std::string> keys = {"dorv.settings", "dorv.tasks"};
  EXPECT_FALSE(page_storage_holds(database, keys));
  EXPECT_FALSE(std::filesystem::exists(database)) << "looking made the database";
  EXPECT_TRUE(page_storage_holds(database, {}));

  EngineDatabase writer(database);
  writer.run("INSERT INTO ItemTable VALUES ('dorv.settings', x'7b007d00')");
  EXPECT_FALSE(page_storage_holds(database, keys));
  writer.run("BEGIN; INSERT INTO ItemTable VALUES ('dorv.tasks', x'5b005d00')");
  EXPECT_FALSE(page_storage_holds(database, keys)) << "a write the engine has not committed";
  writer.run("COMMIT");
  EXPECT_TRUE(page_storage_holds(database, keys));
}

}  // namespace
}  // namespace dorv
