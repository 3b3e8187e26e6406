#include "vault/orphaned_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "vault/credential_vault.h"
#include "support/memory_credential_store.h"
#include "vault_fixture.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;

class OrphanedKeys : public test::VaultDatabaseTest {
 protected:
  void add_row(const std::string& id) {
    run("INSERT INTO slots VALUES('" + id + "','fingerprint-" + id + "','{}',1)");
  }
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
  add_row("row-without-key");
  add_entry("kept");
  add_entry("orphan");
  add_entry("other-orphan");
  // Other services' entries, and a name that makes an API key's target from another split.
  add_entry("orphan", credential_service::kOAuth);
  add_entry("orphan.app", "dorv.companion");

  auto removed = remove_orphaned_connection_keys(*vault_db_, store_);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(has("kept"));
  EXPECT_FALSE(has("orphan"));
  EXPECT_FALSE(has("other-orphan"));
  EXPECT_TRUE(has("orphan", credential_service::kOAuth));
  EXPECT_TRUE(has("orphan.app", "dorv.companion"));
}

TEST_F(OrphanedKeys, NothingIsRemovedWhenTheRowsCannotBeRead) {
  add_entry("orphan");
  run("DROP TABLE slots");
  auto removed = remove_orphaned_connection_keys(*vault_db_, store_);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Cannot read slots");
  EXPECT_TRUE(has("orphan"));
}

// Adding a key holds the database lock from writing its entry to inserting its row: a clean-up
// that starts in between waits, then finds the row.
TEST_F(OrphanedKeys, AKeyBeingAddedIsNotTakenForAnOrphan) {
  std::future<Result<std::size_t>> cleaned;
  {
    auto adding = vault_db_->lock();
    ASSERT_TRUE(adding.has_value());
    add_entry("new");
    cleaned = std::async(std::launch::async, [this] { return remove_orphaned_connection_keys(*vault_db_, store_); });
    EXPECT_EQ(cleaned.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE((**adding).execute("INSERT INTO slots VALUES('new','fingerprint','{}',1)").has_value());
  }
  auto removed = cleaned.get();
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, 0u);
  EXPECT_TRUE(has("new"));
}

}  // namespace
}  // namespace dorv
