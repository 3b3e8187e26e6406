/*
 * Compares the stored credential entries with the ids in the slots table and erases those without
 * a row, under one database lock.
 */
#include "vault/orphaned_keys.h"

#include <algorithm>
#include <string>
#include <vector>

namespace dorv {
namespace {

constexpr std::string_view kSelectSlotIds = "SELECT id FROM slots";

}  // namespace

Result<std::size_t> remove_orphaned_connection_keys(Guarded<Database>& vault_db, CredentialStore& store) {
  auto database = TRY(vault_db.lock_or(kVaultUnavailable));
  // An empty table is a valid answer, not a failure: each listed entry is then an orphan.
  auto ids = database->query(kSelectSlotIds, {}, [](const Row& row) { return row.text(0); });
  if (!ids) return failure("Cannot read slots");
  auto entries = store.list(credential_service::kCompanion);
  if (!entries) return failure("Credential vault unavailable");
  std::size_t removed = 0;
  for (const std::string& entry : *entries) {
    if (std::ranges::find(*ids, entry) != ids->end()) continue;
    // An entry that cannot be erased is not counted, and the loop goes on.
    if (store.erase(entry, credential_service::kCompanion, CredentialScope::ThisFolder)) ++removed;
  }
  return removed;
}

}  // namespace dorv
