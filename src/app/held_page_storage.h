#pragma once
// What the page keeps, held in the data folder while the page's storage is dropped after a
// removal. The web engine's storage log keeps removed values, so a removal drops the engine's
// storage whole and the page writes back the entries it keeps (settings, tasks, results, the
// conversation that stays…). A program killed between the drop and the moment the engine has
// those entries on disk would lose them; so the program holds them first, in a file of its own, and
// lets the file go only once the engine's own database has every one of them. A start that finds
// the file drops the engine's storage again (the earlier drop may not have happened) and hands the
// entries to the page before the page reads its storage. Only kept entries are held, never what
// was removed.
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"

namespace dorv {

inline constexpr std::string_view kHeldPageStorageFile = "page-storage-held.json";

// The page's entries as it sends them, {key: text}; nothing when a value is not text.
std::optional<Json> page_entries_from(const Json& value);

// The file is replaced whole (a new file, flushed, renamed over it; mode 0600 in the private data
// folder), so a kill leaves the entries held before or the new ones, never a part.
bool write_held_page_storage(const std::filesystem::path& folder, const Json& entries);
// The held entries; nothing when none are held or the file cannot be read as entries.
std::optional<Json> read_held_page_storage(const std::filesystem::path& folder);
// True when no file is left.
bool remove_held_page_storage(const std::filesystem::path& folder);

// Whether the engine's storage database at `database` holds every key of `keys` in what it has
// committed. The database is only read, never made; the engine must not be removing it meanwhile.
bool page_storage_holds(const std::filesystem::path& database, const std::vector<std::string>& keys);

// The entry page marked for the page's entry script: entries are held for it to write back first.
std::string with_held_storage_mark(std::string_view page);
inline constexpr std::string_view kHeldStorageMark = "data-storage-held";

// The held entries of this run, shared by the page filter (main thread) and the commands.
class HeldPageStorage {
 public:
  explicit HeldPageStorage(std::filesystem::path folder);

  bool holding() const;
  // Holds `entries` in place of what was held; the hold's number, nothing when it was not written.
  std::optional<std::uint64_t> hold(const Json& entries);
  // The latest hold's number and keys (number 0 holds what an earlier run left).
  std::uint64_t latest() const;
  std::vector<std::string> keys() const;
  // Whether something was held after hold `number`, or the engine's database has every key of it.
  bool committed(std::uint64_t number, const std::filesystem::path& database,
                 const std::vector<std::string>& keys) const;
  // Lets the file go, unless something was held after hold `number`; whether it went.
  bool release(std::uint64_t number);
  const std::filesystem::path& folder() const { return folder_; }
  // The drop of the engine's storage that a start with held entries begins before the page runs.
  void begin_start_drop(std::shared_future<Status> dropped);
  std::optional<std::shared_future<Status>> start_drop() const;

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  mutable std::mutex reading_;  // while the engine's database is read, or a new hold is made
  std::uint64_t number_ = 0;
  bool holding_ = false;
  std::vector<std::string> keys_;
  std::optional<std::shared_future<Status>> start_drop_;
};

// Reads what an earlier run held and marks the entry page while entries are held. With entries
// held it drops the engine's storage at once, so that what was removed leaves the disk whether or
// not the page runs; the page writes the entries back through a drop of its own, since its copy of
// the storage may have been read before this one.
void manage_held_page_storage(shell::App& app, const std::filesystem::path& folder);

class CommandCall;
// {kept}: holds the page's kept entries, then drops the engine's storage files whole; null once
// they are gone. The page then writes the entries back and says so with
// `page_storage_written_back`.
Result<Json> forget_page_storage_command(CommandCall& call);
// At the page's start, when the entry page is marked: once the start's drop of the engine's storage
// is done (it finishes a drop a kill interrupted), the held entries, or null when none are held.
Result<Json> held_page_storage_command(CommandCall& call);
// The page wrote the held entries back: once the engine's database has them all, the held file
// goes. True when it went, false when something newer is held or the engine did not commit them
// within a minute (the file then stays for the next start).
Result<Json> page_storage_written_back_command(CommandCall& call);

}  // namespace dorv
