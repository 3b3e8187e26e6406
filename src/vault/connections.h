#pragma once
// Reading and writing the stored connections, and the connection commands' bodies. Every operation
// takes the `vault_db` lock only around its own statements, never while the credential store is
// called, and never nested. Each failure is the one message the user sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "common/secret_string.h"
#include "common/task_control.h"
#include "platform/credential_store.h"
#include "vault/database.h"
#include "vault/slot.h"

namespace dorv {

// Every connection in creation order (`created`, then `id`), each `ordinal` renumbered 1, 2, … per
// provider. Fails with "Vault unavailable", "Cannot read vault", "Cannot read slots", "Cannot read
// slot" or "Invalid stored metadata"; a text is never partly accepted.
Result<std::vector<Slot>> load_slots(Guarded<Database>& vault_db);
// The same on a connection the caller holds.
Result<std::vector<Slot>> load_slots(Database& db);

// The first slot whose id equals `id` byte for byte.
std::optional<Slot> find_slot(std::vector<Slot> slots, std::string_view id);

// Writes the whole record over the row with its id; no such row is not a failure. Fails with
// "Vault unavailable", "Invalid metadata" or "Cannot refresh connection".
Status save_slot(Guarded<Database>& vault_db, const Slot& slot);

// Sets one connection's status and retry time, nothing else. Fails with the messages of
// load_slots, "Unknown slot", "Vault unavailable", "Invalid metadata" or "Cannot update state".
Status update_slot_state(Guarded<Database>& vault_db, std::string_view id, std::string status,
                         std::optional<std::uint64_t> retry_at);
// The same on a connection the caller holds (inside a transaction of its own).
Status update_slot_state(Database& db, std::string_view id, std::string status, std::optional<std::uint64_t> retry_at);

// The one reader of a connection's API key: finds the connection in a fresh list (load_slots'
// messages, "Unknown connection" without touching the store), then reads its entry with
// read_connection_key's messages. Changes nothing; the lock is not held while the store is called.
Result<SecretString> load_connection_key(Guarded<Database>& vault_db, CredentialStore& store, std::string_view id);

// A connection list as the front-end receives it: an array of the slots' JSON objects.
Result<Json> connection_list_json(const std::vector<Slot>& slots);

// The `list_connections` command: the list, or load_slots' message.
Result<Json> list_connections(Guarded<Database>& vault_db);

// The `remove_connection` command: deletes the key (already gone is fine), then the row, then the
// connection's model health, and answers the remaining list. Steps done before a failure stay done.
// Fails with load_slots' messages, "Unknown connection", "Vault unavailable", "Cannot remove the
// stored key.", "Cannot remove metadata" or "Cannot clear model health".
Result<Json> remove_connection(Guarded<Database>& vault_db, CredentialStore& store, std::string_view id);

// The `configure_connection` command: stores one connection's cost mode and quota group while no
// task runs, and answers the list after the change. Fails with "Stop the running task first",
// load_slots' messages, "Unknown connection", "Invalid account cost mode", "Quota group must be
// under 80 bytes" or save_slot's messages; nothing is written before save_slot.
Result<Json> configure_connection(TaskGate& task_gate, Guarded<Database>& vault_db, std::string id,
                                  std::string cost_mode, std::string quota_group);

}  // namespace dorv
