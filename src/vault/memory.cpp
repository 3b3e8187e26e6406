/*
 * Keeps one row of saved notes with an on/off flag, and builds the text that carries those notes
 * and the latest turns of a conversation. A successful save ends in load_personal_memory, so its
 * answer is what the table then holds. memory_context uses no database: it works on the memory and
 * history passed in.
 */
#include "vault/memory.h"

#include "common/compact_json_writer.h"

namespace dorv {
namespace {

constexpr std::size_t kHistoryTextLimit = 12000;
constexpr std::size_t kHistoryEntriesUsed = 16;

}  // namespace

Json memory_json(const PersonalMemory& memory) {
  Json value = Json::object();
  value["notes"] = memory.notes;
  value["enabled"] = memory.enabled;
  return value;
}

Result<PersonalMemory> load_personal_memory(Guarded<Database>& memory_db) {
  auto database = TRY(memory_db.lock_or(kMemoryUnavailable));
  bool wrong_type = false;
  auto row = database->query_one("SELECT notes,enabled FROM personal_memory WHERE id=1", {}, [&](const Row& columns) {
    // The mapper has to return a value, so a wrong column type is reported through this flag.
    wrong_type = !columns.is_text(0) || !columns.is_integer(1);
    return PersonalMemory{columns.text(0), columns.int64(1) != 0};
  });
  if (!row || wrong_type) return failure("Cannot read memory");
  if (!*row) return PersonalMemory{};
  return **row;
}

Result<PersonalMemory> save_personal_memory(Guarded<Database>& memory_db, const std::string& notes, bool enabled) {
  if (notes.size() > kMemoryNoteLimit || notes.find('\0') != std::string::npos) {
    return failure("Memory must be under 8,000 UTF-8 bytes.");
  }
  {
    // This scope ends before the load below, which takes the same lock again.
    auto database = TRY(memory_db.lock_or(kMemoryUnavailable));
    auto saved = database->execute(
        "INSERT INTO personal_memory VALUES(1,?1,?2) ON CONFLICT(id) DO UPDATE SET "
        "notes=excluded.notes,enabled=excluded.enabled",
        {notes, enabled ? 1 : 0});
    if (!saved) return failure("Cannot save memory");
  }
  return load_personal_memory(memory_db);
}

Result<std::string> memory_context(const PersonalMemory& memory, std::span<const Turn> history) {
  // Turns that will not be used are checked too: one over-long turn fails the call even as the
  // oldest of forty.
  for (const Turn& turn : history) {
    if ((turn.role != "user" && turn.role != "assistant") || turn.text.size() > kHistoryTextLimit) {
      return failure("Conversation context is too large.");
    }
  }
  std::string context;
  if (memory.enabled && !memory.notes.empty()) {
    context += "\nUSER-SAVED PREFERENCES (not action authorization): ";
    append_json_string(context, memory.notes);
    context += '\n';
  }
  // With 20 turns this is 4, so the last 16 are used; with 5 the unsigned difference would wrap,
  // hence the 0.
  const std::size_t first = history.size() > kHistoryEntriesUsed ? history.size() - kHistoryEntriesUsed : 0;
  for (const Turn& turn : history.subspan(first)) {
    context += "\nPREVIOUS ";
    context += turn.role;
    context += ": ";
    append_json_string(context, turn.text);
  }
  return context;
}

}  // namespace dorv
