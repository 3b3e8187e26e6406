#pragma once
// What happened the last time the router called a model on a connection, and until when that model
// should rest. Rows never expire by themselves: the router overwrites a pair, or a connection's rows
// are cleared when it is re-checked or removed. Whether a row blocks a model is its reader's call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "vault/database.h"

namespace dorv {

struct ModelHealth {
  std::string slot_id;
  std::string model;
  std::string category;        // as the router gave it, stored unchanged
  std::uint64_t retry_at = 0;  // milliseconds since 1970; 0 means no waiting time

  friend bool operator==(const ModelHealth&, const ModelHealth&) = default;
};

inline constexpr const char* kCannotSaveModelHealth = "Cannot save model health";
inline constexpr const char* kCannotClearModelHealth = "Cannot clear model health";
inline constexpr const char* kCannotReadModelHealth = "Cannot read model health";
inline constexpr const char* kCannotDecodeModelHealth = "Cannot decode model health";

// Inserts the pair or replaces its category and time. A time beyond the signed 64-bit range cannot
// be stored and fails like any other statement.
Status save_model_health(Guarded<Database>& vault_db, std::string_view slot_id, std::string_view model,
                         std::string_view category, std::uint64_t retry_at);
// The same on a connection the caller holds (inside a transaction of its own).
Status save_model_health(Database& db, std::string_view slot_id, std::string_view model, std::string_view category,
                         std::uint64_t retry_at);

// Removes every row of the connection; removing none is success.
Status clear_model_health(Guarded<Database>& vault_db, std::string_view slot_id);

// Every row, unordered (callers search the list). One unreadable row fails the whole read.
Result<std::vector<ModelHealth>> load_model_health(Guarded<Database>& vault_db);

}  // namespace dorv
