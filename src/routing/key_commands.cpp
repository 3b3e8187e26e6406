#include "routing/key_commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "common/unicode_text.h"
#include "routing/detection.h"
#include "vault/connections.h"
#include "vault/credential_vault.h"
#include "vault/model_health.h"

namespace dorv {
namespace {

constexpr const char* kAlreadyRunning = "A request is already running";
constexpr const char* kConnectionCancelled = "Connection cancelled.";
constexpr const char* kRecheckCancelled = "Recheck cancelled";
constexpr const char* kCountFingerprint = "SELECT count(*) FROM slots WHERE fingerprint=?1";
constexpr const char* kInsertSlot = "INSERT INTO slots VALUES(?1,?2,?3,?4)";

// The invisible characters a copied key can carry besides white space: the zero-width space, the
// zero-width non-joiner and joiner, the word joiner and the byte-order mark.
constexpr std::array<char32_t, 5> kInvisibleCharacters = {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};

bool is_dropped_from_key(char32_t code_point) {
  return is_unicode_white_space(code_point) ||
         std::find(kInvisibleCharacters.begin(), kInvisibleCharacters.end(), code_point) != kInvisibleCharacters.end();
}
// Straight and typographic quotation marks, as UTF-8: a text that begins or ends with one of these
// byte runs begins or ends with that character.
constexpr std::array<std::string_view, 4> kQuotes = {"\"", "'", "\u201C", "\u201D"};

// A short section under the vault lock: the count of rows with this fingerprint.
Status check_not_connected(Database& db, const std::string& fingerprint) {
  auto count = db.query_one(kCountFingerprint, {fingerprint}, [](const Row& row) { return row.int64(0); });
  if (!count || !*count) return failure("Cannot check duplicate");
  if (**count > 0) return failure("This key is already connected.");
  return {};
}

// Runs detection on this worker, dropping it at once when a stop arrives. Nothing when the stop won.
std::optional<Result<Slot>> detect_unless_stopped(const RouterContext& context, const SecretString& key,
                                                  std::string_view nickname, const StopSignal::Waiter& waiter) {
  auto detected = detect_provider(context.http, key, nickname,
                                  {.clock = context.clock, .cancelled = [&] { return waiter.stopped(); }});
  if (waiter.stopped()) return std::nullopt;
  return detected;
}

// A stored connection and its key, read for a fresh detection; `unknown` when no connection has the id.
Result<std::pair<Slot, SecretString>> stored_with_key(const RouterContext& context, std::string_view id,
                                                      const char* unknown) {
  auto slots = TRY(load_slots(context.vault_db));
  auto stored = find_slot(std::move(slots), id);
  if (!stored) return failure(unknown);
  auto key = TRY(load_connection_key(context.vault_db, context.credentials, id));
  return std::pair(std::move(*stored), std::move(key));
}

// The detected record under the stored one's identity and the user's own settings.
Slot keeping_user_settings(Slot detected, const Slot& stored) {
  detected.id = stored.id;
  detected.cost_mode = stored.cost_mode;
  detected.quota_group = stored.quota_group;
  detected.ordinal = stored.ordinal;
  return detected;
}

}  // namespace

SecretString clean_pasted_key(std::string_view pasted) {
  SecretString joined;
  joined.reserve(pasted.size());
  for (std::size_t at = 0; at < pasted.size();) {
    // A malformed byte decodes as U+FFFD, which is kept like any other character.
    const DecodedCharacter character = decode_character(pasted, at);
    if (!is_dropped_from_key(character.code_point)) joined.append(pasted.substr(at, character.length));
    at += character.length;
  }
  std::string_view text = joined.view();
  enum class End { Front, Back };
  const auto strip = [&text](End end) {
    for (std::string_view quote : kQuotes) {
      if (end == End::Front ? text.starts_with(quote) : text.ends_with(quote)) {
        end == End::Front ? text.remove_prefix(quote.size()) : text.remove_suffix(quote.size());
        return true;
      }
    }
    return false;
  };
  while (strip(End::Front)) {
  }
  while (strip(End::Back)) {
  }
  return SecretString(text);
}

Result<Json> connect_key(TaskGate& task_gate, const RouterContext& context, SecretString key, std::string nickname) {
  // Both key buffers are SecretStrings: whatever path leaves this function wipes them.
  const SecretString cleaned = clean_pasted_key(key.view());
  const std::string_view text = cleaned.view();
  if (text.empty() || text.size() > kMaxKeyBytes) return failure("Enter one API key (maximum 4096 bytes).");
  if (text.starts_with(kGoogleOAuthTokenLead)) return failure("OAuth tokens are not API keys.");

  auto permit = task_gate.try_acquire();
  if (!permit) return failure(kAlreadyRunning);

  {
    auto db = TRY(context.vault_db.lock_or(kVaultUnavailable));
    TRY(check_not_connected(*db, key_fingerprint(text)));
  }

  const std::uint64_t generation = context.generation();
  const auto waiter = context.stop_signal.waiter();
  auto detected = detect_unless_stopped(context, cleaned, nickname, waiter);
  if (!detected) return failure(kConnectionCancelled);
  const Slot slot = TRY(std::move(*detected));
  if (context.generation() != generation) return failure(kConnectionCancelled);

  {
    auto db = TRY(context.vault_db.lock_or(kVaultUnavailable));
    const std::string fingerprint = key_fingerprint(text);
    TRY(check_not_connected(*db, fingerprint));
    TRY(store_connection_key(context.credentials, slot.id, text));
    auto metadata = slot_json_text(slot);
    if (!metadata) {
      (void)remove_connection_key(context.credentials, slot.id);
      return failure("Invalid metadata");
    }
    const std::uint64_t created = context.now();
    if (!db->execute(kInsertSlot, {slot.id, fingerprint, *metadata, created})) {
      // The key must not outlive a connection that was never stored; a failed delete cannot be
      // helped here and is not reported.
      (void)remove_connection_key(context.credentials, slot.id);
      return failure("Cannot save key metadata.");
    }
  }
  return list_connections(context.vault_db);
}

Result<Json> recheck_connection(TaskGate& task_gate, const RouterContext& context, std::string id) {
  auto permit = task_gate.try_acquire();
  if (!permit) return failure(kAlreadyRunning);

  auto found = TRY(stored_with_key(context, id, "Unknown connection"));
  auto& [old, key] = found;

  const std::uint64_t generation = context.generation();
  const auto waiter = context.stop_signal.waiter();
  auto detected = detect_unless_stopped(context, key, old.nickname, waiter);
  if (!detected) return failure(kRecheckCancelled);
  Slot fresh = TRY(std::move(*detected));
  if (context.generation() != generation) return failure(kRecheckCancelled);

  Slot renewed = keeping_user_settings(std::move(fresh), old);
  TRY(save_slot(context.vault_db, renewed));
  TRY(clear_model_health(context.vault_db, id));
  return list_connections(context.vault_db);
}

Result<Slot> refresh_desktop_connection(TaskGate& task_gate, const RouterContext& context, std::string_view id) {
  auto permit = task_gate.try_acquire();
  if (!permit) return failure("A task is already running");

  // A stop during the refresh ends the command whatever it was doing; only detection waits long.
  constexpr const char* kCancelled = "Cancelled";
  const auto waiter = context.stop_signal.waiter();
  auto found = TRY(stored_with_key(context, id, "Choose a connected provider"));
  auto& [stored, key] = found;
  if (waiter.stopped()) return failure(kCancelled);
  auto detected = detect_unless_stopped(context, key, stored.nickname, waiter);
  if (!detected) return failure(kCancelled);
  Slot fresh = TRY(std::move(*detected));
  if (fresh.provider != stored.provider) return failure("Provider identity changed; reconnect this key.");

  // Unlike a recheck, the refresh leaves the connection's health alone: a cooling-down key stays so.
  Slot refreshed = keeping_user_settings(std::move(fresh), stored);
  refreshed.status = stored.status;
  refreshed.retry_at = stored.retry_at;
  if (waiter.stopped()) return failure(kCancelled);
  TRY(save_slot(context.vault_db, refreshed));
  return refreshed;
}

}  // namespace dorv
