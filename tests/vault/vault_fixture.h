#pragma once
// A fresh "dorv.sqlite" with its schema, behind the lock the runtime keeps it behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/guarded.h"
#include "support/temp_folder.h"
#include "vault/database.h"
#include "vault/schema.h"

namespace dorv::test {

class VaultDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = open_vault_database(temp_.path());
    ASSERT_TRUE(database.has_value());
    vault_db_ = std::make_unique<Guarded<Database>>(std::move(*database));
  }
  // Runs one statement of the test's own on the same connection.
  void run(const std::string& sql) {
    auto db = vault_db_->lock();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((**db).execute(sql).has_value()) << sql;
  }

  TempFolder temp_{"dorv-vault"};
  std::unique_ptr<Guarded<Database>> vault_db_;
};

}  // namespace dorv::test
