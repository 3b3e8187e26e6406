/*
 * Checks the sweep that compares stored connection keys with the rows of the slots table and
 * erases the keys no row names. The first fixture runs it on an in-memory credential store, where
 * foreign stamps can be planted and the database lock can be held from the test. The second runs
 * it on the session keyring with two data folders sharing it. In both, a key must survive unless
 * it belongs to the sweeping folder, is filed under the companion service and has no row.
 */
#include "vault/orphaned_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/uuid.h"
#include "support/memory_credential_store.h"
#include "support/session.h"
#include "vault/credential_vault.h"
#include "vault/data_folder_id.h"
#include "vault_fixture.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;

class OrphanedKeys : public test::VaultDatabaseTest {
 protected:
  // The fingerprint is derived from the id so that several rows can be added without breaking the
  // table's unique fingerprints.
  void add_row(const std::string& id) { run("INSERT INTO slots VALUES('" + id + "','fingerprint-" + id + "','{}',1)"); }
  void add_entry(const std::string& entry, std::string_view service = credential_service::kCompanion) {
    ASSERT_TRUE(write_secret(store_, service, entry, "key-" + entry));
  }
  bool has(const std::string& entry, std::string_view service = credential_service::kCompanion) {
    return store_.contains(entry, service);
  }

  test::MemoryCredentialStore store_;
};

TEST_F(OrphanedKeys, OnlyApiKeysThatNoRowNamesAreRemoved) {
  add_row("kept");
  // A row whose key is absent is no error for the sweep and does not add to the count.
  add_row("row-without-key");
  add_entry("kept");
  add_entry("orphan");
  add_entry("other-orphan");
  // Other services' entries, and a name that makes an API key's target from another split.
  add_entry("orphan", credential_service::kOAuth);
  add_entry("orphan.app", "dorv.companion");
  // Keys that no row here names but that another data folder, or a build before stamps, stored.
  store_.plant("other-folders", credential_service::kCompanion, "key", "another-folder");
  store_.plant("older-builds", credential_service::kCompanion, "key", "");

  auto removed = remove_orphaned_connection_keys(*vault_db_, store_);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  // Seven entries are stored and two go: of the rest, one has a row, two are filed under other
  // services and two carry another stamp or none.
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(has("kept"));
  EXPECT_FALSE(has("orphan"));
  EXPECT_FALSE(has("other-orphan"));
  EXPECT_TRUE(has("orphan", credential_service::kOAuth));
  EXPECT_TRUE(has("orphan.app", "dorv.companion"));
  EXPECT_TRUE(has("other-folders"));
  EXPECT_TRUE(has("older-builds"));
}

TEST_F(OrphanedKeys, NothingIsRemovedWhenTheRowsCannotBeRead) {
  add_entry("orphan");
  // Without the table the sweep has no list of names to keep. Treating that failure as an empty
  // list would make every key look orphaned and erase it.
  run("DROP TABLE slots");
  auto removed = remove_orphaned_connection_keys(*vault_db_, store_);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Cannot read slots");
  EXPECT_TRUE(has("orphan"));
}

// Adding a key holds the database lock from writing its entry to inserting its row: a clean-up
// that starts in between waits, then finds the row.
TEST_F(OrphanedKeys, AKeyBeingAddedIsNotTakenForAnOrphan) {
  // Declared outside the block so that it outlives the lock guard. The destructor of a std::async
  // future waits for its task, and the task waits for that lock, so the opposite order would hang
  // on an early return.
  std::future<Result<std::size_t>> cleaned;
  {
    auto adding = vault_db_->lock();
    ASSERT_TRUE(adding.has_value());
    add_entry("new");
    cleaned = std::async(std::launch::async, [this] { return remove_orphaned_connection_keys(*vault_db_, store_); });
    // A timeout here means the sweep is still waiting for the lock. Had it gone ahead, it would
    // have found the entry without a row.
    EXPECT_EQ(cleaned.wait_for(100ms), std::future_status::timeout);
    // Runs through the guard already held; locking again on this thread would be a second
    // acquisition of the same lock.
    ASSERT_TRUE((**adding).execute("INSERT INTO slots VALUES('new','fingerprint','{}',1)").has_value());
  }
  // Must come after the block has released the lock, or the sweep could not finish and this would
  // wait for ever.
  auto removed = cleaned.get();
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, 0u);
  EXPECT_TRUE(has("new"));
}

// Two data folders on the session's real keyring, each with its database and its own stamp, and a
// key an older build stored without one: each folder's start-up sweep removes its own orphans only,
// whichever folder sweeps first.
class OrphanedKeysOnOneKeyring : public ::testing::Test {
 protected:
  struct Folder {
    test::TempFolder temp{"dorv-vault-folder"};
    std::unique_ptr<Guarded<Database>> db;
    std::unique_ptr<CredentialStore> store;
    // Random names keep these entries apart from whatever else the session's keyring holds, and
    // from other runs.
    std::string kept = random_uuid_v4();
    std::string orphan = random_uuid_v4();
  };

  void SetUp() override {
    SKIP_WITHOUT_SESSION_BUS();
    for (Folder* folder : {&a_, &b_}) {
      auto database = open_vault_database(folder->temp.path());
      ASSERT_TRUE(database.has_value());
      folder->db = std::make_unique<Guarded<Database>>(std::move(*database));
      auto id = data_folder_id(folder->temp.path());
      ASSERT_TRUE(id.has_value());
      folder->store = make_secret_service_store(*id);
      // The guard ends with each pass of the loop, so the lock is free again when the test sweeps.
      auto db = folder->db->lock();
      ASSERT_TRUE(db.has_value());
      // Only the kept id gets a row; the orphan id is left without one.
      ASSERT_TRUE((**db).execute("INSERT INTO slots VALUES('" + folder->kept + "','f-" + folder->kept + "','{}',1)"));
    }
    // With equal stamps the two folders could not be told apart, and the test would prove nothing
    // about ownership.
    ASSERT_NE(a_.store->folder_id(), b_.store->folder_id());
  }
  void TearDown() override {
    // Runs even when SetUp stops early or skips, so it uses only members initialized with the
    // fixture. Results are dropped because some entries may be gone already or were never written.
    for (const std::string& entry : {a_.kept, a_.orphan, b_.kept, b_.orphan, older_}) {
      (void)unstamped_->erase(entry, credential_service::kCompanion);
    }
  }

  bool has(const std::string& entry) { return unstamped_->open(entry, credential_service::kCompanion).has_value(); }

  Folder a_, b_;
  std::unique_ptr<CredentialStore> unstamped_ = make_secret_service_store();  // as a build before stamps
  std::string older_ = random_uuid_v4();
};

TEST_F(OrphanedKeysOnOneKeyring, EachFolderRemovesItsOwnOrphansOnly) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A sweeps first" : "B sweeps first");
    // Written afresh on each pass, because the sweeps of the pass before removed both orphans.
    for (Folder* folder : {&a_, &b_}) {
      ASSERT_TRUE(write_secret(*folder->store, credential_service::kCompanion, folder->kept, "key"));
      ASSERT_TRUE(write_secret(*folder->store, credential_service::kCompanion, folder->orphan, "key"));
    }
    ASSERT_TRUE(write_secret(*unstamped_, credential_service::kCompanion, older_, "key"));

    Folder& first = a_first ? a_ : b_;
    Folder& second = a_first ? b_ : a_;
    auto removed = remove_orphaned_connection_keys(*first.db, *first.store);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    // Five entries of this test are on the keyring: two of this folder, two of the other and one
    // without a stamp. Just one of them is this folder's orphan.
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(has(first.orphan));
    EXPECT_TRUE(has(first.kept));
    EXPECT_TRUE(has(second.kept));
    EXPECT_TRUE(has(second.orphan)) << "another folder's key is not this folder's orphan";
    EXPECT_TRUE(has(older_));

    removed = remove_orphaned_connection_keys(*second.db, *second.store);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(has(second.orphan));
    EXPECT_TRUE(has(second.kept));
    EXPECT_TRUE(has(first.kept));
    EXPECT_TRUE(has(older_)) << "an older build's key is no folder's to remove";
  }
}

}  // namespace
}  // namespace dorv
