#pragma once
// The personal memory: one short note of the user's preferences, and whether it goes into requests.
// It lives in "memory.sqlite", row 1 of personal_memory.
#include <span>
#include <string>

#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "conversation/history.h"
#include "vault/database.h"

namespace dorv {

struct PersonalMemory {
  std::string notes;
  bool enabled = false;
  friend bool operator==(const PersonalMemory&, const PersonalMemory&) = default;
};

inline constexpr std::size_t kMemoryNoteLimit = 8000;

// {"notes", "enabled"} in that order.
Json memory_json(const PersonalMemory& memory);

// The stored memory, or empty and off when it was never saved. "Memory unavailable" for a broken
// lock; "Cannot read memory" for a failed read or a column of the wrong type.
Result<PersonalMemory> load_personal_memory(Guarded<Database>& memory_db);

// Stores the note and the switch, then reads them back.
Result<PersonalMemory> save_personal_memory(Guarded<Database>& memory_db, const std::string& notes, bool enabled);

// The context block of a prompt: the preferences line (when on and not empty) and the last 16
// history entries; every entry is checked first ("Conversation context is too large.").
Result<std::string> memory_context(const PersonalMemory& memory, std::span<const Turn> history);

}  // namespace dorv
