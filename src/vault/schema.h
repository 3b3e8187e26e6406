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

// A setting of the connection, run after the batches. With the write-ahead log every commit stays
// whole and the file consistent after a crash or a power cut; NORMAL only stops syncing the log at
// each commit (it is synced at checkpoints), so a power cut, never a killed process, can take back
// the last commits. The router commits after every model call, and a sync there cost a request
// about 2 ms, more than the model call's own overhead.
inline constexpr std::string_view kVaultSyncSetting = "PRAGMA synchronous=NORMAL;";

// The personal memory note (row 1 only); the file keeps SQLite's default rollback journal.
inline constexpr std::string_view kMemorySchemaBatch =
    "PRAGMA busy_timeout=3000; CREATE TABLE IF NOT EXISTS personal_memory(id INTEGER PRIMARY KEY "
    "CHECK(id=1),notes TEXT NOT NULL,enabled INTEGER NOT NULL);";

// Opens "dorv.sqlite" in `folder` and runs both key-metadata batches. Only this step's own message
// comes back: "Cannot open local metadata database", "Cannot initialize metadata database" or
// "Cannot initialize routing metadata". A connection that fails a batch is closed. The sync setting
// is only a matter of speed: a connection that refuses it keeps SQLite's full sync.
Result<Database> open_vault_database(const std::filesystem::path& folder);

// Opens "memory.sqlite" in `folder` and runs the memory batch: "Cannot open memory" or
// "Cannot initialize memory" on failure.
Result<Database> open_memory_database(const std::filesystem::path& folder);

}  // namespace dorv
