/*
 * Opens the two SQLite files and runs their schema batches before the connection reaches a caller;
 * a failed open or batch ends with its own message.
 */
#include "vault/schema.h"

#include <string>

namespace dorv {

Result<Database> open_vault_database(const std::filesystem::path& folder) {
  auto database = Database::open(folder / kVaultDatabaseFile);
  if (!database) return failure("Cannot open local metadata database");
  // The busy time-out belongs to the connection, not the file, so this must run even when the
  // tables exist.
  if (!database->run_batch(kVaultSchemaBatch1)) return failure("Cannot initialize metadata database");
  if (!database->run_batch(kVaultSchemaBatch2)) return failure("Cannot initialize routing metadata");
  (void)database->run_batch(kVaultSyncSetting);
  return database;
}

Result<Database> open_memory_database(const std::filesystem::path& folder) {
  auto database = Database::open(folder / kMemoryDatabaseFile);
  if (!database) return failure("Cannot open memory");
  if (!database->run_batch(kMemorySchemaBatch)) return failure("Cannot initialize memory");
  return database;
}

}  // namespace dorv
