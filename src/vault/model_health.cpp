/*
 * Saves, clears and reads back the health rows of the vault database, one for each pair of slot id
 * and model. The functions given the guarded database lock it for their whole statement and return
 * early when the lock cannot be had; the insert itself sits in the overload on a Database already
 * held, which takes no lock. Reading decodes strictly, so the save must let through only what the
 * decoder accepts.
 */
#include "vault/model_health.h"

#include <limits>
#include <optional>

namespace dorv {

Status save_model_health(Guarded<Database>& vault_db, std::string_view slot_id, std::string_view model,
                         std::string_view category, std::uint64_t retry_at) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  return save_model_health(*db, slot_id, model, category, retry_at);
}

Status save_model_health(Database& db, std::string_view slot_id, std::string_view model, std::string_view category,
                         std::uint64_t retry_at) {
  // SQLite integers are signed 64-bit. Without this check 9223372036854775808 would be cast to a
  // negative number, which model_health_row refuses, and that one row would fail the whole load.
  if (retry_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return failure(kCannotSaveModelHealth);
  }
  auto done = db.execute(
      "INSERT INTO model_health VALUES(?1,?2,?3,?4) ON CONFLICT(slot_id,model) DO UPDATE SET "
      "category=excluded.category,retry_at=excluded.retry_at",
      {slot_id, model, category, static_cast<std::int64_t>(retry_at)});
  if (!done) return failure(kCannotSaveModelHealth);
  return {};
}

Status clear_model_health(Guarded<Database>& vault_db, std::string_view slot_id) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  if (!db->execute("DELETE FROM model_health WHERE slot_id=?1", {slot_id})) {
    return failure(kCannotClearModelHealth);
  }
  return {};
}

namespace {

// The four columns in order: three texts, then a time that must not be negative.
std::optional<ModelHealth> model_health_row(const Row& row) {
  // SQLite can store a value of another type than the column declares, so the types are checked
  // before any value is read.
  if (!row.is_text(0) || !row.is_text(1) || !row.is_text(2) || !row.is_integer(3)) return std::nullopt;
  const std::int64_t retry_at = row.int64(3);
  if (retry_at < 0) return std::nullopt;
  return ModelHealth{row.text(0), row.text(1), row.text(2), static_cast<std::uint64_t>(retry_at)};
}

}  // namespace

Result<std::vector<ModelHealth>> load_model_health(Guarded<Database>& vault_db) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  return db->decode_rows("SELECT slot_id,model,category,retry_at FROM model_health", {}, model_health_row,
                         kCannotReadModelHealth, kCannotDecodeModelHealth);
}

}  // namespace dorv
