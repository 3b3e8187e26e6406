/*
 * Checks how the two SQLite files in a data folder are created, reopened and refused. Each test
 * opens them through open_vault_database and open_memory_database in a fresh temporary folder, and
 * often looks at the same files through a raw connection, which bypasses the code under test.
 * Opening has to create what is absent, leave existing tables and rows alone, and report the step
 * that failed by its own message. The two files are independent, so a failure or absence of one
 * says nothing about the other.
 */
#include "vault/schema.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace dorv {
namespace {

using test::RawConnection;

namespace fs = std::filesystem;
using namespace std::string_literals;

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  fs::path vault_file() const { return folder_ / "dorv.sqlite"; }
  fs::path memory_file() const { return folder_ / "memory.sqlite"; }

  // Must stay above folder_, which is a reference into this object and is initialized after it.
  test::TempFolder temp_{"dorv-schema"};
  const fs::path& folder_ = temp_.path();
};

// Returns the first column of the first row as text. A failed query or an empty result is recorded
// as a failure with its SQL, and the placeholder returned lets the caller's comparison fail
// without a crash.
std::string one_value(Database& database, std::string_view sql) {
  auto value = database.query_one(sql, {}, [](const Row& row) { return row.text(0); });
  EXPECT_TRUE(value.has_value() && value->has_value()) << sql;
  return value && *value ? **value : "<none>";
}

// Skips SQLite's own tables, such as the sqlite_sequence table it adds for AUTOINCREMENT, so the
// expected lists hold just the tables the schema declares.
std::vector<std::string> table_names(Database& database) {
  auto names = database.query(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY "
      "name",
      {}, [](const Row& row) { return row.text(0); });
  EXPECT_TRUE(names.has_value());
  return names.value_or(std::vector<std::string>{});
}

TEST_F(SchemaTest, AFreshFolderGetsBothFilesWithTheirTablesAndSettings) {
  auto vault = open_vault_database(folder_);
  ASSERT_TRUE(vault.has_value()) << vault.error();
  // Has to be checked before the memory file is opened below, since that call creates it.
  EXPECT_FALSE(fs::exists(memory_file())) << "opening the key metadata touched the memory file";
  auto memory = open_memory_database(folder_);
  ASSERT_TRUE(memory.has_value()) << memory.error();

  EXPECT_EQ(table_names(*vault),
            (std::vector<std::string>{"diagnostic_events", "model_health", "route_prefs", "slots"}));
  // The journal mode is stored in the file, but busy_timeout and synchronous belong to the
  // connection. They are therefore read through the opened handles; a separate connection would
  // show its own settings.
  EXPECT_EQ(one_value(*vault, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one_value(*vault, "PRAGMA user_version"), "1");
  EXPECT_EQ(one_value(*vault, "PRAGMA busy_timeout"), "3000");
  EXPECT_EQ(one_value(*vault, "PRAGMA synchronous"), "1") << "the log is synced at checkpoints, not per commit";

  EXPECT_EQ(table_names(*memory), std::vector<std::string>{"personal_memory"});
  EXPECT_EQ(one_value(*memory, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(one_value(*memory, "PRAGMA user_version"), "0");
  EXPECT_EQ(one_value(*memory, "PRAGMA busy_timeout"), "3000");
  EXPECT_EQ(one_value(*memory, "PRAGMA synchronous"), "2") << "a rollback journal keeps the full sync";
}

TEST_F(SchemaTest, TheMemoryFileOpensWithoutTheKeyMetadataFile) {
  ASSERT_TRUE(open_memory_database(folder_).has_value());
  EXPECT_TRUE(fs::exists(memory_file()));
  EXPECT_FALSE(fs::exists(vault_file()));
}

TEST_F(SchemaTest, WhileOpenTheKeyMetadataFileHasItsLogAndSharedMemoryBesideIt) {
  auto vault = open_vault_database(folder_);
  ASSERT_TRUE(vault.has_value());
  // Checked while the handle is open, because SQLite normally removes both side files when the
  // last connection closes.
  EXPECT_TRUE(fs::exists(folder_ / "dorv.sqlite-wal"));
  EXPECT_TRUE(fs::exists(folder_ / "dorv.sqlite-shm"));
}

TEST_F(SchemaTest, ASecondStartKeepsEveryRowAndWritesTheVersionAgain) {
  {
    // The block closes both databases before the raw connection below touches the file, which
    // makes the next opening a real second start.
    auto vault = open_vault_database(folder_);
    auto memory = open_memory_database(folder_);
    ASSERT_TRUE(vault && memory);
    ASSERT_TRUE(
        vault->run_batch("INSERT INTO slots VALUES('s1','f1','{}',10);"
                         "INSERT INTO route_prefs VALUES(1,'{\"mode\":1}');"
                         "INSERT INTO model_health VALUES('s1','m1','cooldown',99);"
                         "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) "
                         "VALUES(5,'gemini',1,'m1',429,'cooldown');"));
    ASSERT_TRUE(memory->run_batch("INSERT INTO personal_memory VALUES(1,'likes tea',1);"));
  }
  // Sets a version the schema code does not write, so finding 1 afterwards proves that opening
  // wrote it again and did not merely keep it.
  RawConnection(vault_file()).exec("PRAGMA user_version=7");
  // Confirms that the change reached the file; otherwise the later check for 1 would pass without
  // testing anything.
  ASSERT_EQ(RawConnection(vault_file()).rows("PRAGMA user_version"), std::vector<std::string>{"7"});

  {
    auto vault = open_vault_database(folder_);
    auto memory = open_memory_database(folder_);
    ASSERT_TRUE(vault && memory);
    EXPECT_EQ(one_value(*vault, "PRAGMA user_version"), "1");
  }
  // Rows are read raw, with columns joined by a bar. Comparing whole tables catches duplicated
  // rows as well as lost ones.
  RawConnection vault(vault_file());
  EXPECT_EQ(vault.rows("SELECT * FROM slots"), std::vector<std::string>{"s1|f1|{}|10"});
  EXPECT_EQ(vault.rows("SELECT * FROM route_prefs"), std::vector<std::string>{"1|{\"mode\":1}"});
  EXPECT_EQ(vault.rows("SELECT * FROM model_health"), std::vector<std::string>{"s1|m1|cooldown|99"});
  EXPECT_EQ(vault.rows("SELECT * FROM diagnostic_events"), std::vector<std::string>{"1|5|gemini|1|m1|429|cooldown"});
  EXPECT_EQ(RawConnection(memory_file()).rows("SELECT * FROM personal_memory"),
            std::vector<std::string>{"1|likes tea|1"});
}

TEST_F(SchemaTest, AnExistingSlotsTableWithOtherColumnsIsLeftAsItIs) {
  // Shares nothing with the real table but its name. Table creation that tolerates an existing
  // table goes by name alone and does not compare columns.
  const std::string foreign = "CREATE TABLE slots(name TEXT, weight REAL)";
  {
    RawConnection raw(vault_file());
    ASSERT_EQ(raw.exec(foreign + "; INSERT INTO slots VALUES('kept', 2.5);"), SQLITE_OK);
  }
  auto vault = open_vault_database(folder_);
  ASSERT_TRUE(vault.has_value()) << vault.error();
  // SQLite keeps the text of the CREATE statement, so an exact match shows that the table was
  // neither rebuilt nor altered.
  EXPECT_EQ(one_value(*vault, "SELECT sql FROM sqlite_master WHERE name='slots'"), foreign);
  EXPECT_EQ(one_value(*vault, "SELECT name || '/' || weight FROM slots"), "kept/2.5");
  // The foreign table does not stop the other tables from being created beside it.
  EXPECT_EQ(table_names(*vault),
            (std::vector<std::string>{"diagnostic_events", "model_health", "route_prefs", "slots"}));
  // A statement written for the real columns does not fit it.
  EXPECT_FALSE(vault
                   ->execute("INSERT INTO slots(id, fingerprint, metadata, created) VALUES(?1, ?2, ?3, ?4)",
                             {"s1", "f", "{}", 1})
                   .has_value());
}

TEST_F(SchemaTest, TheTablesKeepTheirConstraints) {
  auto vault = open_vault_database(folder_);
  auto memory = open_memory_database(folder_);
  ASSERT_TRUE(vault && memory);
  // These rows are what the cases below collide with. For example, fingerprint f1 is taken here,
  // so a new id s2 with f1 breaks just the unique fingerprint.
  ASSERT_TRUE(
      vault->run_batch("INSERT INTO slots VALUES('s1','f1','{}',1);"
                       "INSERT INTO route_prefs VALUES(1,'{}');"
                       "INSERT INTO model_health VALUES('s1','m','model',0);"));
  ASSERT_TRUE(memory->run_batch("INSERT INTO personal_memory VALUES(1,'',0);"));

  // Extended codes tell the kinds of constraint apart, where the plain result code would be
  // SQLITE_CONSTRAINT for all of them. Each statement breaks a single rule, so the code identifies
  // which one was enforced.
  const struct {
    const char* what;
    Database* database;
    const char* sql;
    int extended_code;
  } cases[] = {
      {"route_prefs holds row 1 only", &*vault, "INSERT INTO route_prefs VALUES(2,'{}')", SQLITE_CONSTRAINT_CHECK},
      {"personal_memory holds row 1 only", &*memory, "INSERT INTO personal_memory VALUES(2,'n',1)",
       SQLITE_CONSTRAINT_CHECK},
      {"one slot per fingerprint", &*vault, "INSERT INTO slots VALUES('s2','f1','{}',2)", SQLITE_CONSTRAINT_UNIQUE},
      {"one slot per id", &*vault, "INSERT INTO slots VALUES('s1','f2','{}',2)", SQLITE_CONSTRAINT_PRIMARYKEY},
      {"slot metadata is required", &*vault, "INSERT INTO slots VALUES('s3','f3',NULL,2)", SQLITE_CONSTRAINT_NOTNULL},
      {"one health row per connection and model", &*vault, "INSERT INTO model_health VALUES('s1','m','network',5)",
       SQLITE_CONSTRAINT_PRIMARYKEY},
      {"event fields are required", &*vault,
       "INSERT INTO diagnostic_events(at,provider,ordinal,model,http) VALUES(1,'p',1,'m',200)",
       SQLITE_CONSTRAINT_NOTNULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.database->execute(c.sql).has_value());
    // Read straight after the failing statement, because another call on the same connection would
    // replace the code.
    EXPECT_EQ(c.database->last_extended_error_code(), c.extended_code);
  }
  // The refused inserts must have left the single rows as they were.
  EXPECT_EQ(one_value(*vault, "SELECT count(*) FROM route_prefs"), "1");
  EXPECT_EQ(one_value(*memory, "SELECT count(*) FROM personal_memory"), "1");
}

TEST_F(SchemaTest, DiagnosticEventIdsAreNeverReused) {
  const auto insert_event = [](Database& vault) {
    auto done = vault.execute(
        "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) "
        "VALUES(?1,?2,?3,?4,?5,?6)",
        {1, "openai", 1, "m", 200, "ready"});
    EXPECT_TRUE(done.has_value());
    return vault.last_insert_rowid();
  };
  {
    auto vault = open_vault_database(folder_);
    ASSERT_TRUE(vault.has_value());
    for (int i = 0; i < 3; ++i) insert_event(*vault);
    ASSERT_TRUE(vault->execute("DELETE FROM diagnostic_events").has_value());
    // Ids 1 to 3 were given out and deleted. A plain rowid would start again at 1 in the empty
    // table, so 4 shows that the highest id ever used is remembered.
    EXPECT_EQ(insert_event(*vault), 4);
    // Deletes the newest row as well, so that after reopening the number can come only from what
    // the file remembers, not from a surviving row.
    ASSERT_TRUE(vault->execute("DELETE FROM diagnostic_events WHERE id=4").has_value());
  }
  auto vault = open_vault_database(folder_);  // also across a restart
  ASSERT_TRUE(vault.has_value());
  EXPECT_EQ(insert_event(*vault), 5);
}

// Binary mode on both sides prevents newline translation, so contents can be compared byte for
// byte.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string random_bytes(std::size_t size) {
  // A fixed seed with this generator gives the same bytes on every run, so a failure can be
  // repeated.
  std::mt19937 generator(20240611);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

TEST_F(SchemaTest, AFileThatIsNotADatabaseFailsWithTheStepsOwnMessage) {
  // The last content stops after 15 characters, while a SQLite header is 100 bytes long and begins
  // with a 16-byte magic string that includes a closing NUL.
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"random bytes", random_bytes(8192)},
      {"a text file", "these are notes, not a database\n"},
      {"a truncated header", "SQLite format 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(vault_file(), c.content);
    write_file(memory_file(), c.content);

    auto vault = open_vault_database(folder_);
    ASSERT_FALSE(vault.has_value());
    // Either message is accepted because SQLite may open a file without reading it, in which case
    // the bad contents show up at the first statement instead.
    EXPECT_TRUE(vault.error() == "Cannot open local metadata database" ||
                vault.error() == "Cannot initialize metadata database")
        << vault.error();
    auto memory = open_memory_database(folder_);
    ASSERT_FALSE(memory.has_value());
    EXPECT_TRUE(memory.error() == "Cannot open memory" || memory.error() == "Cannot initialize memory")
        << memory.error();

    // A file that merely has the expected name may be someone's data, so a refused opening must
    // not write to it.
    EXPECT_EQ(read_file(vault_file()), c.content) << "the foreign file was changed";
    EXPECT_EQ(read_file(memory_file()), c.content) << "the foreign file was changed";
  }
}

TEST_F(SchemaTest, EachStepFailsWithItsOwnMessage) {
  // An index already holding a table's name makes that table's CREATE fail, in whichever batch.
  const struct {
    const char* what;
    const char* file;
    const char* prepare;
    bool memory;
    const char* message;
  } cases[] = {
      {"first key-metadata batch", "dorv.sqlite", "CREATE TABLE t(x); CREATE INDEX slots ON t(x);", false,
       "Cannot initialize metadata database"},
      {"second key-metadata batch", "dorv.sqlite", "CREATE TABLE t(x); CREATE INDEX model_health ON t(x);", false,
       "Cannot initialize routing metadata"},
      {"memory batch", "memory.sqlite", "CREATE TABLE t(x); CREATE INDEX personal_memory ON t(x);", true,
       "Cannot initialize memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases use the same file, so the objects of the earlier one have to go before the new
    // ones are prepared.
    fs::remove(folder_ / c.file);
    // The connection is a temporary that ends with this statement, so it is closed before the
    // opener runs.
    ASSERT_EQ(RawConnection(folder_ / c.file).exec(c.prepare), SQLITE_OK);
    auto opened = c.memory ? open_memory_database(folder_) : open_vault_database(folder_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.message);
  }
}

TEST_F(SchemaTest, AFolderThatCannotHoldTheFilesFailsAtOpening) {
  // These two folders serve the last case, where the parent folder is fine but SQLite cannot open
  // a directory as a database file.
  fs::create_directory(folder_ / "dorv.sqlite");  // a folder where the file should be
  fs::create_directory(folder_ / "memory.sqlite");
  // A real folder with a name that is not UTF-8: only the name stands in the way.
  fs::create_directory(folder_ / "\xff\xfe");
  // The NUL case needs the s suffix: it builds a string with its full length of three, where a
  // plain literal would end at the NUL and name a different path.
  const struct {
    const char* what;
    fs::path folder;
  } cases[] = {
      {"missing folder", folder_ / "missing"},
      {"NUL byte in the folder name", folder_ / "a\0b"s},
      {"invalid UTF-8 in the folder name", folder_ / "\xff\xfe"},
      {"the file names are taken by folders", folder_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vault = open_vault_database(c.folder);
    ASSERT_FALSE(vault.has_value());
    // All of these must fail in the opening step, before any table is created, so the message is
    // the same for each.
    EXPECT_EQ(vault.error(), "Cannot open local metadata database");
    auto memory = open_memory_database(c.folder);
    ASSERT_FALSE(memory.has_value());
    EXPECT_EQ(memory.error(), "Cannot open memory");
  }
  // Opening must not create the folder it was given.
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  // An opener that let the bad name through would have left a database file in here.
  EXPECT_TRUE(fs::is_empty(folder_ / "\xff\xfe"));
}

}  // namespace
}  // namespace dorv
