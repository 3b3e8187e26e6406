#pragma once
// The two local databases in the application-data folder and the schema batches run on every
// start. Every table is created only when missing, so existing tables, columns and rows are left
// as they are; there is no migration step.
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "vault/database.h"

namespace dorv {

inline constexpr std::string_view kVaultDatabaseFile = "dorv.sqlite";
inline constexpr std::string_view kMemoryDatabaseFile = "memory.sqlite";

// Write-ahead log (a setting kept in the file), the connection's busy time-out, connection slots,
// and the schema version written again at every start.
inline constexpr std::string_view kVaultSchemaBatch1 =
    "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=3000; CREATE TABLE IF NOT EXISTS slots(id TEXT "
    "PRIMARY KEY, fingerprint TEXT UNIQUE NOT NULL, metadata TEXT NOT NULL, created INTEGER NOT "
    "NULL); PRAGMA user_version=1;";

// Routing preference (row 1 only), model health and diagnostic events.
inline constexpr std::string_view kVaultSchemaBatch2 =
    "CREATE TABLE IF NOT EXISTS route_prefs(id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT "
    "NULL); CREATE TABLE IF NOT EXISTS model_health(slot_id TEXT NOT NULL, model TEXT NOT NULL, "
    "category TEXT NOT NULL, retry_at INTEGER NOT NULL, PRIMARY KEY(slot_id,model)); CREATE TABLE "
    "IF NOT EXISTS diagnostic_events(id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, "
    "provider TEXT NOT NULL, ordinal INTEGER NOT NULL, model TEXT NOT NULL, http INTEGER NOT NULL, "
    "category TEXT NOT NULL);";

// The personal memory note (row 1 only); the file keeps SQLite's default rollback journal.
inline constexpr std::string_view kMemorySchemaBatch =
    "PRAGMA busy_timeout=3000; CREATE TABLE IF NOT EXISTS personal_memory(id INTEGER PRIMARY KEY "
    "CHECK(id=1),notes TEXT NOT NULL,enabled INTEGER NOT NULL);";

// Opens "dorv.sqlite" in `folder` and runs both key-metadata batches. Only this step's own message
// comes back: "Cannot open local metadata database", "Cannot initialize metadata database" or
// "Cannot initialize routing metadata". A connection that fails a batch is closed.
Result<Database> open_vault_database(const std::filesystem::path& folder);

// Opens "memory.sqlite" in `folder` and runs the memory batch: "Cannot open memory" or
// "Cannot initialize memory" on failure.
Result<Database> open_memory_database(const std::filesystem::path& folder);

}  // namespace dorv
