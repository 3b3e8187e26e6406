#include "app/held_page_storage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "app/blocking_job.h"
#include "app/command_table.h"
#include "platform/posix_file.h"
#include "shell/backend.h"
#include "vault/database.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;

// The engine commits what the page wrote within a second; a loaded machine may take much longer,
// and past this the held file simply stays for the next start.
constexpr auto kCommitBound = 60s;
// How often the engine's folder is looked at again when no change is reported (it may not exist
// yet when the wait begins).
constexpr auto kLookAgain = 250ms;

constexpr const char* kCannotDrop = "The page's storage could not be cleared";

// A file name as an SQLite URI that opens the database only if it exists, never making one, every
// byte but the plain ones percent-encoded, so that a '?' or '#' in the data folder's path stays
// part of the name. Opened for reading and writing, though nothing is written: a read-only
// connection does not see what the engine has committed to its write-ahead log and not yet moved
// into the file, which it does only much later.
std::string existing_database_uri(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : file.native()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '.' || byte == '-' || byte == '_' || byte == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri + "?mode=rw";
}

// Waits until `done` holds, looking again whenever anything in `folder` is written or made (the
// engine's commit writes its log there) and at least every kLookAgain, up to kCommitBound; whether
// it held. A file closed after writing is not a change: looking opens the database for writing and
// closes it, and would only wake the wait again at once.
bool wait_for_changes_until(const std::filesystem::path& folder, const std::function<bool()>& done) {
  FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  const auto until = std::chrono::steady_clock::now() + kCommitBound;
  while (true) {
    // Watched before it is read, so that no change between the two is missed; adding a watch
    // again keeps one, and a folder that appears later is watched from then on.
    if (watch.valid()) (void)::inotify_add_watch(watch.get(), folder.c_str(), IN_MODIFY | IN_CREATE);
    if (done()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto pause = std::min<std::chrono::milliseconds>(left, kLookAgain);
    if (!watch.valid()) {
      std::this_thread::sleep_for(pause);
      continue;
    }
    pollfd ready{watch.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(pause.count())) > 0) {
      alignas(inotify_event) char drained[4096];
      while (::read(watch.get(), drained, sizeof drained) > 0) {
      }
    }
  }
}

// Drops the engine's storage files on the main thread; the engine says when they are gone.
std::shared_future<Status> begin_engine_drop(shell::App& app) {
  auto cleared = std::make_shared<std::promise<Status>>();
  std::shared_future<Status> answer = cleared->get_future().share();
  app.post_to_main([&app, cleared] {
    app.backend().forget_page_storage([cleared](Status done) { cleared->set_value(std::move(done)); });
  });
  return answer;
}

// The engine answers within moments; a loop that has stopped (the program is quitting) never runs
// the clearing, and the call is refused rather than held for ever.
Status wait_for_drop(const std::shared_future<Status>& answer) {
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return failure(kCannotDrop);
  return answer.get();
}

std::vector<std::string> keys_of(const Json& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, text] : entries.items()) keys.push_back(key);
  return keys;
}

}  // namespace

std::optional<Json> page_entries_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, text] : value.items()) {
    if (!text.is_string()) return std::nullopt;
  }
  return value;
}

bool write_held_page_storage(const std::filesystem::path& folder, const Json& entries) {
  return replace_file_atomically(folder / kHeldPageStorageFile, to_json_text(Json{{"entries", entries}}));
}

std::optional<Json> read_held_page_storage(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kHeldPageStorageFile;
  const std::optional<std::string> text = read_whole_file(file.c_str());
  if (!text) return std::nullopt;
  const std::optional<Json> value = parse_json(*text);
  const Json* entries = value ? json_member(*value, "entries") : nullptr;
  return entries ? page_entries_from(*entries) : std::nullopt;
}

bool remove_held_page_storage(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove(folder / kHeldPageStorageFile, error);
  if (error) return false;
  // The removal lasts through a power cut too: the folder is flushed.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) (void)::fsync(directory.get());
  return true;
}

bool page_storage_holds(const std::filesystem::path& database, const std::vector<std::string>& keys) {
  if (keys.empty()) return true;
  std::error_code error;
  if (!std::filesystem::exists(database, error)) return false;
  Result<Database> opened = Database::open(existing_database_uri(database));
  if (!opened) return false;
  // The engine's table of one origin's storage: a key and its value as UTF-16.
  Result<std::vector<std::string>> stored =
      opened->query("SELECT key FROM ItemTable", {}, [](const Row& row) { return row.text(0); });
  if (!stored) return false;
  const std::set<std::string> present(stored->begin(), stored->end());
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return present.contains(key); });
}

std::string with_held_storage_mark(std::string_view page) {
  std::string html(page);
  const std::size_t at = html.find("<html");
  const std::size_t after = at == std::string::npos ? at : at + 5;
  if (after == std::string::npos || after >= html.size() || (html[after] != ' ' && html[after] != '>')) return html;
  html.insert(after, " " + std::string(kHeldStorageMark));
  return html;
}

HeldPageStorage::HeldPageStorage(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (std::optional<Json> entries = read_held_page_storage(folder_)) {
    holding_ = true;
    keys_ = keys_of(*entries);
  }
}

bool HeldPageStorage::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

std::optional<std::uint64_t> HeldPageStorage::hold(const Json& entries) {
  std::lock_guard reading(reading_);
  std::lock_guard lock(mutex_);
  if (!write_held_page_storage(folder_, entries)) return std::nullopt;
  holding_ = true;
  keys_ = keys_of(entries);
  return ++number_;
}

bool HeldPageStorage::committed(std::uint64_t number, const std::filesystem::path& database,
                                const std::vector<std::string>& keys) const {
  // A newer hold drops the engine's files only after this lock: the database is never open here
  // while the engine removes it.
  std::lock_guard lock(reading_);
  return latest() != number || page_storage_holds(database, keys);
}

std::uint64_t HeldPageStorage::latest() const {
  std::lock_guard lock(mutex_);
  return number_;
}

std::vector<std::string> HeldPageStorage::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

bool HeldPageStorage::release(std::uint64_t number) {
  // Under the lock a newer hold cannot write its file between the check and the removal.
  std::lock_guard lock(mutex_);
  if (number != number_ || !holding_) return false;
  if (!remove_held_page_storage(folder_)) return false;
  holding_ = false;
  keys_.clear();
  return true;
}

void HeldPageStorage::begin_start_drop(std::shared_future<Status> dropped) {
  std::lock_guard lock(mutex_);
  start_drop_ = std::move(dropped);
}

std::optional<std::shared_future<Status>> HeldPageStorage::start_drop() const {
  std::lock_guard lock(mutex_);
  return start_drop_;
}

void manage_held_page_storage(shell::App& app, const std::filesystem::path& folder) {
  auto held = std::make_shared<HeldPageStorage>(folder);
  app.manage(held);
  // The run that held these may have been killed before the engine dropped its files, which would
  // still hold what was removed; the page asks for the entries only once this is done.
  if (held->holding()) held->begin_start_drop(begin_engine_drop(app));
  std::weak_ptr<HeldPageStorage> weak = held;
  app.filter_pages([weak](std::string_view path, std::vector<std::uint8_t>& body) {
    auto kept = weak.lock();
    if (!kept || path != "/index.html" || !kept->holding()) return;
    const std::string page =
        with_held_storage_mark(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    body.assign(page.begin(), page.end());
  });
}

Result<Json> forget_page_storage_command(CommandCall& call) {
  const std::optional<Json> kept = page_entries_from(call.record("kept"));
  if (!kept) return failure("Invalid page storage");
  auto held = call.app().try_state<HeldPageStorage>();
  if (!held) return failure("State unavailable");
  // Held before anything is dropped: from here on a killed program gets the entries back at its
  // next start.
  const std::optional<std::uint64_t> number = held->hold(*kept);
  if (!number) return failure(kCannotDrop);
  if (Status dropped = wait_for_drop(begin_engine_drop(call.app())); !dropped) {
    // Not dropped: the engine's storage still holds everything, and nothing needs writing back.
    (void)held->release(*number);
    return failure(dropped.error());
  }
  return Json(nullptr);
}

Result<Json> held_page_storage_command(CommandCall& call) {
  auto held = call.app().try_state<HeldPageStorage>();
  if (!held) return failure("State unavailable");
  const std::optional<std::shared_future<Status>> dropped = held->start_drop();
  std::optional<Json> entries = held->holding() ? read_held_page_storage(held->folder()) : std::nullopt;
  if (!entries || !dropped) return Json(nullptr);
  TRY(wait_for_drop(*dropped));
  return std::move(*entries);
}

Result<Json> page_storage_written_back_command(CommandCall& call) {
  auto held = call.app().try_state<HeldPageStorage>();
  if (!held) return failure("State unavailable");
  const std::uint64_t number = held->latest();
  const std::vector<std::string> keys = held->keys();
  const std::optional<std::filesystem::path> database = call.app().backend().page_storage_database();
  if (!database) return Json(held->release(number));
  // The engine writes what the page wrote some moments later: until then a kill would lose it.
  const std::optional<bool> committed = run_on_blocking_pool<bool>([held, number, keys, database] {
    return wait_for_changes_until(database->parent_path(), [&] { return held->committed(number, *database, keys); });
  });
  return Json(committed.value_or(false) && held->release(number));
}

}  // namespace dorv
