#pragma once
// API keys that no connection names. Adding a key writes its credential entry before its row, so a
// process killed between the two leaves an entry that nothing lists, uses or removes.
#include <cstddef>

#include "common/guarded.h"
#include "common/result.h"
#include "platform/credential_store.h"
#include "vault/database.h"

namespace dorv {

// Deletes every API-key entry (service "app.dorv.companion" of the program's own credential
// layout) that this data folder wrote and whose name is the id of no `slots` row, and answers how
// many went. Entries of another data folder on the same keyring, and unstamped ones of older
// builds, stay: their rows are in another database, or cannot be told apart. Nothing is deleted
// when the rows or the entries cannot be read. The database stays locked throughout: adding a key
// holds the same lock from writing its entry to inserting its row, so a key being added meanwhile
// is never taken for an orphan. Blocks on the credential store: run it off the window's thread.
Result<std::size_t> remove_orphaned_connection_keys(Guarded<Database>& vault_db, CredentialStore& store);

}  // namespace dorv
