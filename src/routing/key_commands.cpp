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

// Unicode White_Space, and the invisible joiners a copied key can carry.
constexpr std::array<char32_t, 30> kDroppedCharacters = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000,
    0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
    0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF,
};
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

}  // namespace

SecretString clean_pasted_key(std::string_view pasted) {
  SecretString joined;
  joined.reserve(pasted.size());
  for (std::size_t at = 0; at < pasted.size();) {
    // A malformed byte decodes as U+FFFD, which is kept like any other character.
    const DecodedCharacter character = decode_character(pasted, at);
    if (std::find(kDroppedCharacters.begin(), kDroppedCharacters.end(), character.code_point) ==
        kDroppedCharacters.end()) {
      joined.append(pasted.substr(at, character.length));
    }
    at += character.length;
  }
  std::string_view text = joined.view();
  const auto strip = [&text](bool front) {
    for (std::string_view quote : kQuotes) {
      if (front ? text.starts_with(quote) : text.ends_with(quote)) {
        front ? text.remove_prefix(quote.size()) : text.remove_suffix(quote.size());
        return true;
      }
    }
    return false;
  };
  while (strip(true)) {
  }
  while (strip(false)) {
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
    auto db = context.vault_db.lock_or(kVaultUnavailable);
    if (!db) return failure(std::move(db.error()));
    if (auto fresh = check_not_connected(**db, key_fingerprint(text)); !fresh) return failure(std::move(fresh.error()));
  }

  const std::uint64_t generation = context.generation();
  const auto waiter = context.stop_signal.waiter();
  auto detected = detect_unless_stopped(context, cleaned, nickname, waiter);
  if (!detected) return failure(kConnectionCancelled);
  if (!*detected) return failure(std::move(detected->error()));
  const Slot& slot = **detected;
  if (context.generation() != generation) return failure(kConnectionCancelled);

  {
    auto db = context.vault_db.lock_or(kVaultUnavailable);
    if (!db) return failure(std::move(db.error()));
    const std::string fingerprint = key_fingerprint(text);
    if (auto fresh = check_not_connected(**db, fingerprint); !fresh) return failure(std::move(fresh.error()));
    if (auto stored = store_connection_key(context.credentials, slot.id, text); !stored) {
      return failure(std::move(stored.error()));
    }
    auto metadata = slot_json_text(slot);
    if (!metadata) {
      (void)remove_connection_key(context.credentials, slot.id);
      return failure("Invalid metadata");
    }
    const std::uint64_t created = context.now();
    if (!(**db).execute(kInsertSlot, {slot.id, fingerprint, *metadata, created})) {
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

  auto slots = load_slots(context.vault_db);
  if (!slots) return failure(std::move(slots.error()));
  auto old = find_slot(std::move(*slots), id);
  if (!old) return failure("Unknown connection");
  auto key = load_connection_key(context.vault_db, context.credentials, id);
  if (!key) return failure(std::move(key.error()));

  const std::uint64_t generation = context.generation();
  const auto waiter = context.stop_signal.waiter();
  auto detected = detect_unless_stopped(context, *key, old->nickname, waiter);
  if (!detected) return failure(kRecheckCancelled);
  if (!*detected) return failure(std::move(detected->error()));
  if (context.generation() != generation) return failure(kRecheckCancelled);

  Slot renewed = std::move(**detected);
  renewed.id = id;
  renewed.cost_mode = old->cost_mode;
  renewed.quota_group = old->quota_group;
  renewed.ordinal = old->ordinal;
  if (auto saved = save_slot(context.vault_db, renewed); !saved) return failure(std::move(saved.error()));
  if (auto cleared = clear_model_health(context.vault_db, id); !cleared) return failure(std::move(cleared.error()));
  return list_connections(context.vault_db);
}

}  // namespace dorv
