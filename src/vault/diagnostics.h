#pragma once
// A short, privacy-filtered log of the newest model attempts, and the safe report built from it.
// Nothing that could identify a key, a prompt or the user is stored or reported: model ids that do
// not look like plain ids are masked before storing, and connections appear only as their provider,
// number and state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/provider_identity.h"
#include "common/result.h"
#include "vault/database.h"

namespace dorv {

inline constexpr std::size_t kDiagnosticEventsKept = 100;
inline constexpr std::size_t kDiagnosticModelMaxBytes = 160;
inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kDiagnosticsVersion = "0.9.1";
inline constexpr std::string_view kDiagnosticsPrivacy =
    "No keys, key fragments, prompts, screenshots, response bodies, nicknames or local paths included.";

inline constexpr const char* kCannotSaveDiagnostics = "Cannot save diagnostic metadata";
inline constexpr const char* kCannotTrimDiagnostics = "Cannot trim diagnostic metadata";
inline constexpr const char* kCannotReadDiagnostics = "Cannot read diagnostics";
inline constexpr const char* kCannotDecodeDiagnostics = "Cannot decode diagnostics";
inline constexpr const char* kCannotEncodeReport = "Cannot encode report";

// The model id as it may be stored: empty stays empty; too long, unusual bytes or a key-like start
// give "[redacted]".
std::string mask_diagnostic_model(std::string_view model);
// One of the twelve outcome words, exactly; anything else is "unknown".
std::string_view mask_diagnostic_category(std::string_view category);

// Masks, stores and trims to the newest 100 under one hold of the lock.
Status record_diagnostic_event(Guarded<Database>& vault_db, Provider provider, std::uint32_t ordinal,
                               std::string_view model, std::uint16_t http, std::string_view category);
// The same on a connection the caller holds (inside a transaction of its own).
Status record_diagnostic_event(Database& db, Provider provider, std::uint32_t ordinal, std::string_view model,
                               std::uint16_t http, std::string_view category);

// What the report shows of one connection, and nothing more.
struct ConnectionSummary {
  Provider provider = Provider{};
  std::uint32_t ordinal = 0;
  std::string status;
  std::optional<std::uint64_t> retry_at;
  std::string cost_mode;
  std::size_t text_models = 0;
  std::size_t vision_models = 0;
  std::uint64_t catalog_at = 0;
};

// The report as indented JSON with sorted keys. `load_connections` reads the connection list (its
// failure message is answered unchanged); the routing policy and the events are read here.
// `generated_at` is the current time in milliseconds since 1970.
Result<std::string> diagnostic_report(Guarded<Database>& vault_db,
                                      const std::function<Result<std::vector<ConnectionSummary>>()>& load_connections,
                                      std::uint64_t generated_at);

}  // namespace dorv
