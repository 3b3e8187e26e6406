#include "vault/connections.h"

#include <array>
#include <utility>

#include "common/strict_json.h"
#include "common/unicode_text.h"
#include "vault/credential_vault.h"
#include "vault/model_health.h"

namespace dorv {
namespace {

constexpr std::string_view kSelectSlots = "SELECT metadata FROM slots ORDER BY created,id";
constexpr std::string_view kUpdateMetadata = "UPDATE slots SET metadata=?1 WHERE id=?2";
constexpr std::string_view kDeleteSlot = "DELETE FROM slots WHERE id=?1";

// Why a read of the rows stopped, in the order the messages are checked.
enum class RowFault { None, NotText, Invalid };

// Writes one record's text; `update_failed` is the caller's message.
Status write_metadata(Database& db, const Slot& slot, const char* update_failed) {
  auto text = slot_json_text(slot);
  if (!text) return failure("Invalid metadata");
  if (!db.execute(kUpdateMetadata, {*text, slot.id})) return failure(update_failed);
  return {};
}

Status write_metadata(Guarded<Database>& vault_db, const Slot& slot, const char* update_failed) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  return write_metadata(*db, slot, update_failed);
}

}  // namespace

Result<std::vector<Slot>> load_slots(Guarded<Database>& vault_db) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  return load_slots(*db);
}

Result<std::vector<Slot>> load_slots(Database& db) {
  std::vector<Slot> slots;
  RowFault fault = RowFault::None;
  auto status = db.for_each_row(kSelectSlots, {}, [&](const Row& row) {
    if (!row.is_text(0)) {
      fault = RowFault::NotText;
      return false;
    }
    auto slot = parse_slot(row.text(0));
    if (!slot) {
      fault = RowFault::Invalid;
      return false;
    }
    slots.push_back(std::move(*slot));
    return true;
  });
  if (fault == RowFault::NotText) return failure("Cannot read slot");
  if (fault == RowFault::Invalid) return failure("Invalid stored metadata");
  // The wrapper prepares and runs in one call. A statement that cannot be prepared (no such table,
  // a damaged schema) ends with SQLITE_ERROR; a failure while stepping has a code of its own.
  constexpr int kSqliteError = 1;
  if (!status) return failure(db.last_error_code() == kSqliteError ? "Cannot read vault" : "Cannot read slots");

  std::array<std::uint32_t, kProviderCount> counters{};
  for (auto& slot : slots) slot.ordinal = ++counters[ordinal(slot.provider)];
  return slots;
}

std::optional<Slot> find_slot(std::vector<Slot> slots, std::string_view id) {
  for (auto& slot : slots) {
    if (slot.id == id) return std::move(slot);
  }
  return std::nullopt;
}

Status save_slot(Guarded<Database>& vault_db, const Slot& slot) {
  return write_metadata(vault_db, slot, "Cannot refresh connection");
}

Status update_slot_state(Guarded<Database>& vault_db, std::string_view id, std::string status,
                         std::optional<std::uint64_t> retry_at) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  return update_slot_state(*db, id, std::move(status), retry_at);
}

Status update_slot_state(Database& db, std::string_view id, std::string status, std::optional<std::uint64_t> retry_at) {
  auto slots = TRY(load_slots(db));
  auto slot = find_slot(std::move(slots), id);
  if (!slot) return failure("Unknown slot");
  slot->status = std::move(status);
  slot->retry_at = retry_at;
  return write_metadata(db, *slot, "Cannot update state");
}

Result<Json> connection_list_json(const std::vector<Slot>& slots) {
  auto text = slot_list_json_text(slots);
  if (!text) return failure("Invalid metadata");
  auto json = parse_json_strict(*text);
  if (!json) return failure("Invalid metadata");
  return std::move(*json);
}

Result<Json> list_connections(Guarded<Database>& vault_db) { return connection_list_json(TRY(load_slots(vault_db))); }

Result<SecretString> load_connection_key(Guarded<Database>& vault_db, CredentialStore& store, std::string_view id) {
  if (!find_slot(TRY(load_slots(vault_db)), id)) return failure("Unknown connection");
  return read_connection_key(store, id);
}

Result<Json> remove_connection(Guarded<Database>& vault_db, CredentialStore& store, std::string_view id) {
  if (!find_slot(TRY(load_slots(vault_db)), id)) return failure("Unknown connection");

  // The key goes first: a row left without its key asks the user to reconnect, while a key left
  // without its row could never be reached or removed again.
  TRY(remove_connection_key(store, id));
  {
    auto db = TRY(vault_db.lock_or(kVaultUnavailable));
    if (!db->execute(kDeleteSlot, {id})) return failure("Cannot remove metadata");
  }
  TRY(clear_model_health(vault_db, id));
  return list_connections(vault_db);
}

Result<Json> configure_connection(TaskGate& task_gate, Guarded<Database>& vault_db, std::string id,
                                  std::string cost_mode, std::string quota_group) {
  auto permit = task_gate.try_acquire();
  if (!permit) return failure("Stop the running task first");

  auto slot = find_slot(TRY(load_slots(vault_db)), id);
  if (!slot) return failure("Unknown connection");

  const bool free_allowed = slot->provider == Provider::Gemini || slot->provider == Provider::Groq;
  const bool mode_allowed =
      cost_mode == "unknown" || cost_mode == "paid" || (cost_mode == "free_account" && free_allowed);
  if (!mode_allowed) return failure("Invalid account cost mode");
  if (quota_group.size() >= 80) return failure("Quota group must be under 80 bytes");

  slot->cost_mode = std::move(cost_mode);
  // A group name pasted with a no-break space or an ideographic space around it is trimmed like one
  // with plain spaces.
  slot->quota_group = std::string(trim_unicode(quota_group));
  TRY(save_slot(vault_db, *slot));
  return list_connections(vault_db);
}

}  // namespace dorv
