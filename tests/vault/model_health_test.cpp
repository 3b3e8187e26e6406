/*
 * Exercises saving, loading and clearing the health rows kept for each pair of connection and
 * model. Tests write through save_model_health or raw SQL, then usually compare the whole table
 * through sorted_rows, so a stray extra row fails them too. The later tests damage the stored
 * values, then the table, then the lock, and check which message each operation answers with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/temp_folder.h"
#include "vault/model_health.h"
#include "vault/schema.h"
#include "vault_fixture.h"

namespace dorv {
namespace {

class ModelHealthTest : public test::VaultDatabaseTest {
 protected:
  // Sorting by slot_id and then model frees the expectations from the load's row order. A failed
  // load is recorded as a test failure and gives an empty list.
  std::vector<ModelHealth> sorted_rows() {
    auto rows = load_model_health(*vault_db_);
    EXPECT_TRUE(rows.has_value());
    if (!rows) return {};
    std::sort(rows->begin(), rows->end(), [](const ModelHealth& a, const ModelHealth& b) {
      return std::tie(a.slot_id, a.model) < std::tie(b.slot_id, b.model);
    });
    return *rows;
  }
};

TEST_F(ModelHealthTest, SavingAPairAgainReplacesItsCategoryAndTime) {
  ASSERT_TRUE(save_model_health(*vault_db_, "a", "m1", "cooldown", 5000).has_value());
  ASSERT_TRUE(save_model_health(*vault_db_, "a", "m2", "model", 0).has_value());
  ASSERT_TRUE(save_model_health(*vault_db_, "a", "m1", "success", 0).has_value());
  EXPECT_EQ(sorted_rows(), (std::vector<ModelHealth>{{"a", "m1", "success", 0}, {"a", "m2", "model", 0}}));
}

TEST_F(ModelHealthTest, ClearingRemovesOnlyThatConnectionsRows) {
  ASSERT_TRUE(save_model_health(*vault_db_, "a", "m1", "cooldown", 7).has_value());
  ASSERT_TRUE(save_model_health(*vault_db_, "b", "m1", "model_quota", 9).has_value());
  ASSERT_TRUE(clear_model_health(*vault_db_, "a").has_value());
  EXPECT_EQ(sorted_rows(), (std::vector<ModelHealth>{{"b", "m1", "model_quota", 9}}));
  // A connection without rows clears successfully.
  EXPECT_TRUE(clear_model_health(*vault_db_, "never-seen").has_value());
}

TEST_F(ModelHealthTest, ATimeBeyondTheSignedRangeIsRefused) {
  // SQLite integers are signed 64-bit, up to 2^63-1. All bits set is 2^64-1, which a plain cast
  // would store as -1.
  EXPECT_EQ(save_model_health(*vault_db_, "a", "m", "cooldown", ~std::uint64_t{0}).error(), "Cannot save model health");
  EXPECT_TRUE(sorted_rows().empty());
}

TEST_F(ModelHealthTest, RowsThatDoNotDecodeFailTheWholeRead) {
  // Raw SQL gets past save_model_health. Each row has one bad column: a negative time, a text
  // time, a blob category, a blob model.
  const char* cases[] = {
      "INSERT INTO model_health VALUES('a','m','cooldown',-1)",
      "INSERT INTO model_health VALUES('a','m','cooldown','soon')",
      "INSERT INTO model_health VALUES('a','m',X'6d6f64656c',0)",
      "INSERT INTO model_health VALUES('a',X'6d',  'model',0)",
  };
  for (const char* insert : cases) {
    SCOPED_TRACE(insert);
    run("DELETE FROM model_health");
    // The good row shows that one bad row fails the read instead of being skipped.
    ASSERT_TRUE(save_model_health(*vault_db_, "good", "m", "model", 1).has_value());
    run(insert);
    auto rows = load_model_health(*vault_db_);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "Cannot decode model health");
  }
}

TEST_F(ModelHealthTest, StatementFailuresGiveEachOperationsOwnMessage) {
  run("DROP TABLE model_health");
  EXPECT_EQ(save_model_health(*vault_db_, "a", "m", "model", 0).error(), "Cannot save model health");
  EXPECT_EQ(clear_model_health(*vault_db_, "a").error(), "Cannot clear model health");
  EXPECT_EQ(load_model_health(*vault_db_).error(), "Cannot read model health");
}

TEST_F(ModelHealthTest, ABrokenLockIsVaultUnavailable) {
  try {
    auto held = vault_db_->lock();
    // Unwinding through the live guard is what breaks the lock.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(save_model_health(*vault_db_, "a", "m", "model", 0).error(), "Vault unavailable");
  EXPECT_EQ(clear_model_health(*vault_db_, "a").error(), "Vault unavailable");
  EXPECT_EQ(load_model_health(*vault_db_).error(), "Vault unavailable");
}

}  // namespace
}  // namespace dorv
