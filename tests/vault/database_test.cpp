#include "vault/database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace dorv {
namespace {

using test::RawConnection;

namespace fs = std::filesystem;
using namespace std::string_literals;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  Database open_file(const std::string& name = "test.sqlite") {
    auto database = Database::open(folder_ / name);
    EXPECT_TRUE(database.has_value()) << (database ? "" : database.error());
    return std::move(*database);
  }

  test::TempFolder temp_{"dorv-database"};
  const fs::path& folder_ = temp_.path();
};

std::int64_t count_rows(Database& database, std::string_view sql) {
  auto count = database.query_one(sql, {}, [](const Row& row) { return row.int64(0); });
  EXPECT_TRUE(count.has_value());
  return count && *count ? **count : -1;
}

TEST_F(DatabaseTest, OpenCreatesTheFileAndTakesUriNames) {
  open_file("plain.sqlite");
  EXPECT_TRUE(fs::exists(folder_ / "plain.sqlite"));

  // A URI file name is decoded ("%20" is a space) and its query options apply. (Debian's SQLite
  // also takes URIs without the open flag, so this shows the behaviour, not the flag alone.)
  auto uri = Database::open("file:" + (folder_ / "with%20space.sqlite").string() + "?cache=private");
  ASSERT_TRUE(uri.has_value());
  ASSERT_TRUE(uri->execute("CREATE TABLE t(x)").has_value());
  EXPECT_TRUE(fs::exists(folder_ / "with space.sqlite"));
}

TEST_F(DatabaseTest, OpenAcceptsNonAsciiUtf8Paths) {
  fs::create_directory(folder_ / "Grüße ключ 鍵");
  auto database = Database::open(folder_ / "Grüße ключ 鍵" / "ü.sqlite");
  ASSERT_TRUE(database.has_value());
  EXPECT_TRUE(database->execute("CREATE TABLE t(x)").has_value());
  EXPECT_TRUE(fs::exists(folder_ / "Grüße ключ 鍵" / "ü.sqlite"));
}

TEST_F(DatabaseTest, OpenRefusesPathsSqliteCannotTake) {
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"NUL byte", "a\0b.sqlite"s},
      {"lone continuation byte", "\x80.sqlite"},
      {"invalid lead byte", "\xff.sqlite"},
      {"overlong slash", "\xc0\xaf.sqlite"},
      {"surrogate half", "\xed\xa0\x80.sqlite"},
      {"past U+10FFFF", "\xf4\x90\x80\x80.sqlite"},
      {"truncated sequence", "\xe2\x82"},
      {"missing folder", "no-such-folder/x.sqlite"},
      {"a folder itself", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto database = Database::open(folder_ / c.name);
    ASSERT_FALSE(database.has_value());
    EXPECT_EQ(database.error().find("sqlite"), std::string::npos) << database.error();
  }
  // Nothing was created for the refused names, not even a file cut short at the NUL.
  EXPECT_FALSE(fs::exists(folder_ / "a"));
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(DatabaseTest, ParametersAreBoundPositionallyAndReadBackExactly) {
  auto database = open_file();
  ASSERT_TRUE(database.execute("CREATE TABLE v(k INTEGER PRIMARY KEY, value)").has_value());

  const struct {
    const char* what;
    SqlValue value;
    const char* type;
  } cases[] = {
      {"null", nullptr, "null"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "integer"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "integer"},
      {"unsigned milliseconds", std::uint64_t{1'700'000'000'123}, "integer"},
      {"double", 0.1, "real"},
      {"text with NUL", "a\0b\xc3\xa9"s, "text"},
      {"empty text", "", "text"},
      {"blob with zeros", Blob{0x00, 0xff, 0x00, 0x7f}, "blob"},
      {"empty blob", Blob{}, "blob"},
  };
  int key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++key;
    // ?2 before ?1 in the text: the number, not the position, picks the value.
    auto inserted = database.execute("INSERT INTO v(value, k) VALUES(?2, ?1)", {key, c.value});
    ASSERT_TRUE(inserted.has_value());
    EXPECT_EQ(*inserted, 1);

    auto type =
        database.query_one("SELECT typeof(value) FROM v WHERE k=?1", {key}, [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(type.has_value() && type->has_value());
    EXPECT_EQ(**type, c.type);

    auto same = database.query_one("SELECT value IS ?2 FROM v WHERE k=?1", {key, c.value},
                                   [](const Row& row) { return row.int64(0); });
    ASSERT_TRUE(same.has_value() && same->has_value());
    EXPECT_EQ(**same, 1) << "the stored value differs from the bound one";
  }

  auto read = [&](int k) {
    return *database.query_one("SELECT value FROM v WHERE k=?1", {k}, [](const Row& row) {
      return std::tuple(row.is_null(0), row.int64(0), row.real(0), row.text(0), row.blob(0));
    });
  };
  EXPECT_TRUE(std::get<0>(*read(1)));
  EXPECT_EQ(std::get<3>(*read(1)), "");  // NULL reads as an empty text
  EXPECT_EQ(std::get<1>(*read(2)), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(std::get<1>(*read(3)), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(std::get<1>(*read(4)), 1'700'000'000'123);
  EXPECT_EQ(std::get<2>(*read(5)), 0.1);
  EXPECT_EQ(std::get<3>(*read(6)), "a\0b\xc3\xa9"s);
  EXPECT_FALSE(std::get<0>(*read(7)));
  EXPECT_EQ(std::get<4>(*read(8)), (Blob{0x00, 0xff, 0x00, 0x7f}));
  EXPECT_FALSE(std::get<0>(*read(9)));  // an empty blob is not NULL
}

TEST_F(DatabaseTest, QueryMapsEveryRowInOrderAndQueryOneTheFirst) {
  auto database = open_file();
  ASSERT_TRUE(
      database.run_batch("CREATE TABLE t(n INTEGER, s TEXT);"
                         "INSERT INTO t VALUES(3,'c'),(1,'a'),(2,'b');"));
  auto texts =
      database.query("SELECT s FROM t WHERE n>=?1 ORDER BY n", {2}, [](const Row& row) { return row.text(0); });
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(*texts, (std::vector<std::string>{"b", "c"}));

  auto none = database.query("SELECT s FROM t WHERE n>?1", {9}, [](const Row& row) { return row.text(0); });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto first = database.query_one("SELECT n FROM t ORDER BY n DESC", {}, [](const Row& row) { return row.int64(0); });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::optional<std::int64_t>(3));

  auto missing = database.query_one("SELECT n FROM t WHERE n=?1", {7}, [](const Row& row) { return row.int64(0); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto changed = database.execute("UPDATE t SET s=?1 WHERE n<?2", {"z", 3});
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(database.execute("DELETE FROM t WHERE n=?1", {42}), 0);
}

TEST_F(DatabaseTest, FailuresAreNeutralAndKeepTheSqliteCode) {
  auto database = open_file();
  ASSERT_TRUE(database.execute("CREATE TABLE t(x INTEGER PRIMARY KEY, y TEXT NOT NULL)").has_value());
  const struct {
    const char* what;
    std::string sql;
    std::vector<SqlValue> params;
    int code;
    int extended;
  } cases[] = {
      {"syntax error", "SELEC 1", {}, SQLITE_ERROR, SQLITE_ERROR},
      {"missing table", "SELECT * FROM nowhere", {}, SQLITE_ERROR, SQLITE_ERROR},
      {"NOT NULL", "INSERT INTO t(x, y) VALUES(?1, ?2)", {1, nullptr}, SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_NOTNULL},
      {"too few parameters", "INSERT INTO t(x, y) VALUES(?1, ?2)", {1}, SQLITE_RANGE, SQLITE_RANGE},
      {"too many parameters", "SELECT ?1", {1, 2}, SQLITE_RANGE, SQLITE_RANGE},
      {"two statements in one text", "SELECT 1; SELECT 2", {}, SQLITE_MISUSE, SQLITE_MISUSE},
      {"empty text", "  ", {}, SQLITE_MISUSE, SQLITE_MISUSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = database.execute(c.sql, std::span<const SqlValue>(c.params));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "database statement failed");
    EXPECT_EQ(database.last_error_code(), c.code);
    EXPECT_EQ(database.last_extended_error_code(), c.extended);
  }
  ASSERT_TRUE(database.execute("INSERT INTO t VALUES(?1, ?2)", {1, "one"}).has_value());
  EXPECT_EQ(database.last_error_code(), SQLITE_OK);
  auto duplicate = database.execute("INSERT INTO t VALUES(?1, ?2)", {1, "again"});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(database.last_extended_error_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(DatabaseTest, RepeatedStatementsArePreparedOnce) {
  auto database = open_file();
  ASSERT_TRUE(database.execute("CREATE TABLE t(n)").has_value());
  const auto before = database.statements_prepared();
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(database.execute("INSERT INTO t VALUES(?1)", {n}).has_value());
  EXPECT_EQ(database.statements_prepared(), before + 1);
  EXPECT_EQ(count_rows(database, "SELECT count(*) FROM t"), 5);
  EXPECT_EQ(count_rows(database, "SELECT count(*) FROM t"), 5);
  EXPECT_EQ(database.statements_prepared(), before + 2);
  // The same words with other spacing are another text, and another statement.
  EXPECT_EQ(count_rows(database, "SELECT count(*)  FROM t"), 5);
  EXPECT_EQ(database.statements_prepared(), before + 3);
}

TEST_F(DatabaseTest, CacheKeepsTheMostRecentlyUsedStatements) {
  auto database = open_file();
  auto statement = [](std::size_t n) { return "SELECT " + std::to_string(n); };
  auto run = [&](std::size_t n) { ASSERT_TRUE(database.execute(statement(n)).has_value()); };
  constexpr auto kCapacity = Database::kStatementCacheCapacity;

  for (std::size_t n = 0; n < kCapacity; ++n) run(n);
  const auto filled = database.statements_prepared();
  run(0);  // still cached, and now the most recently used
  EXPECT_EQ(database.statements_prepared(), filled);
  run(kCapacity);  // one too many: the least recently used (1) goes
  EXPECT_EQ(database.statements_prepared(), filled + 1);
  run(0);
  EXPECT_EQ(database.statements_prepared(), filled + 1);
  run(1);
  EXPECT_EQ(database.statements_prepared(), filled + 2);
}

TEST_F(DatabaseTest, QueriesInsideAMapperLeaveTheOuterStatementIntact) {
  auto database = open_file();
  ASSERT_TRUE(database.run_batch("CREATE TABLE t(n); INSERT INTO t VALUES(1),(2),(3);"));
  const std::string outer = "SELECT n FROM t ORDER BY n";
  auto rows = database.query(outer, {}, [&](const Row& row) {
    const auto n = row.int64(0);
    // The same text again, and enough other texts to push everything else out of the cache.
    auto inner = database.query(outer, {}, [](const Row& r) { return r.int64(0); });
    EXPECT_EQ(inner.value_or(std::vector<std::int64_t>{}).size(), 3u);
    for (std::size_t k = 0; k <= Database::kStatementCacheCapacity; ++k) {
      EXPECT_TRUE(database.execute("SELECT " + std::to_string(k + 100 * n)).has_value());
    }
    return n;
  });
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(DatabaseTest, AStatementStoppedEarlyHoldsNoLock) {
  // In a rollback-journal file an unfinished read keeps a shared lock that blocks every writer.
  auto database = open_file("rollback.sqlite");
  ASSERT_TRUE(database.run_batch("CREATE TABLE t(n); INSERT INTO t VALUES(1),(2),(3);"));
  auto first = database.query_one("SELECT n FROM t ORDER BY n", {}, [](const Row& row) { return row.int64(0); });
  ASSERT_TRUE(first.has_value());
  RawConnection other(folder_ / "rollback.sqlite");
  EXPECT_EQ(other.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES(4); COMMIT;"), SQLITE_OK);
}

TEST_F(DatabaseTest, BatchRunsInOrderAndStopsAtTheFirstFailure) {
  auto database = open_file();
  ASSERT_TRUE(database.run_batch(""));
  ASSERT_TRUE(database.run_batch("  -- only a comment\n"));
  ASSERT_TRUE(database.run_batch("CREATE TABLE kept(x NOT NULL);"));

  // The failing statement is refused either when it is prepared or only when it runs.
  const struct {
    const char* what;
    const char* batch;
    int code;
  } cases[] = {
      {"refused when prepared",
       "INSERT INTO kept VALUES(1); INSERT INTO missing VALUES(1); CREATE TABLE after_failure(x);", SQLITE_ERROR},
      {"refused when run", "INSERT INTO kept VALUES(1); INSERT INTO kept VALUES(NULL); CREATE TABLE after_failure(x);",
       SQLITE_CONSTRAINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(database.execute("DELETE FROM kept").has_value());
    auto status = database.run_batch(c.batch);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "database statement failed");
    EXPECT_EQ(database.last_error_code(), c.code);
    EXPECT_EQ(count_rows(database, "SELECT count(*) FROM kept"), 1) << "the statement before it ran";
    EXPECT_EQ(count_rows(database, "SELECT count(*) FROM sqlite_master WHERE name='after_failure'"), 0)
        << "a statement after the failure ran";
  }

  // Statements that answer rows are stepped to the end too: all three inserts happen.
  ASSERT_TRUE(database.execute("DELETE FROM kept").has_value());
  ASSERT_TRUE(
      database.run_batch("INSERT INTO kept VALUES(1) RETURNING x;"
                         "INSERT INTO kept VALUES(2),(3) RETURNING x;"));
  EXPECT_EQ(count_rows(database, "SELECT count(*) FROM kept"), 3);
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBackBothWrites) {
  auto database = open_file();
  ASSERT_TRUE(database.execute("CREATE TABLE t(n INTEGER PRIMARY KEY)").has_value());
  auto insert = [&](int n) -> Status {
    auto done = database.execute("INSERT INTO t VALUES(?1)", {n});
    if (!done) return failure("insert failed");
    return {};
  };

  ASSERT_TRUE(database.transaction([&]() -> Status {
    if (auto first = insert(1); !first) return first;
    return insert(2);
  }));
  EXPECT_EQ(count_rows(database, "SELECT count(*) FROM t"), 2);

  // The second write fails (row 1 exists): the first one is undone as well.
  auto clash = database.transaction([&]() -> Status {
    if (auto first = insert(3); !first) return first;
    return insert(1);
  });
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), "insert failed");
  EXPECT_EQ(database.last_error_code(), SQLITE_CONSTRAINT);

  // A body that refuses on its own grounds is rolled back too, with its own message.
  auto refused = database.transaction([&]() -> Status {
    if (auto first = insert(4); !first) return first;
    return failure("changed my mind");
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "changed my mind");

  auto rows = database.query("SELECT n FROM t ORDER BY n", {}, [](const Row& row) { return row.int64(0); });
  EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 2}));
  // No transaction was left open.
  EXPECT_TRUE(database.transaction([] { return Status{}; }));
}

TEST_F(DatabaseTest, AWriteWaitsForAnotherConnectionsLockUpToTheBusyTimeout) {
  auto database = open_file();
  ASSERT_TRUE(database.run_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(n);"));
  RawConnection other(folder_ / "test.sqlite");

  // Held past the connection's patience: the write fails as busy.
  ASSERT_TRUE(database.run_batch("PRAGMA busy_timeout=100;"));
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1);"), SQLITE_OK);
  auto refused = database.execute("INSERT INTO t VALUES(2)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(database.last_error_code(), SQLITE_BUSY);
  ASSERT_EQ(other.exec("COMMIT;"), SQLITE_OK);

  // Released well within 3 s: the write retries and goes through after the other commit.
  ASSERT_TRUE(database.run_batch("PRAGMA busy_timeout=3000;"));
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(3);"), SQLITE_OK);
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(other.exec("COMMIT;"), SQLITE_OK);
  });
  auto waited = database.execute("INSERT INTO t VALUES(4)");
  release.join();
  ASSERT_TRUE(waited.has_value()) << database.last_error_code();
  auto rows = database.query("SELECT n FROM t ORDER BY rowid", {}, [](const Row& row) { return row.int64(0); });
  EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 3, 4}));
}

TEST_F(DatabaseTest, AMovedConnectionKeepsItsStatementsAndTheOldNameIsClosed) {
  auto database = open_file();
  ASSERT_TRUE(database.execute("CREATE TABLE t(n)").has_value());
  ASSERT_TRUE(database.execute("INSERT INTO t VALUES(?1)", {1}).has_value());
  const auto prepared = database.statements_prepared();

  Database moved = std::move(database);
  ASSERT_TRUE(moved.execute("INSERT INTO t VALUES(?1)", {2}).has_value());
  EXPECT_EQ(moved.statements_prepared(), prepared);
  EXPECT_EQ(count_rows(moved, "SELECT count(*) FROM t"), 2);

  auto closed = database.execute("INSERT INTO t VALUES(?1)", {3});  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(closed.has_value());
}

}  // namespace
}  // namespace dorv
