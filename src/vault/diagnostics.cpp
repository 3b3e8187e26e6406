/*
 * Reduces one model attempt to a row that may be stored, trims the table after each insert, and
 * renders the rows with connection summaries and the routing policy as JSON text. Both masks run
 * before the insert, so the report can hand out the stored texts as they are. The Guarded overload
 * only takes the lock and passes on to the one that does the work. The report collects connections
 * and policy first and takes the lock itself only for the events.
 */
#include "vault/diagnostics.h"

#include <array>
#include <chrono>
#include <limits>

#include "common/failure_category.h"
#include "common/json.h"
#include "common/text.h"
#include "vault/routing_policy.h"

namespace dorv {
namespace {

// The leads of the provider key forms that detection knows: OpenAI's generic secret-key lead (also
// the start of Anthropic's and OpenRouter's keys), then Google's, Groq's and xAI's.
constexpr std::string_view kSecretKeyLead = "sk-";
constexpr std::array<std::string_view, 3> kFourByteLeads = {"AIza", "gsk_", "xai-"};

// A space, a quote or a control byte is outside this set: "openai/gpt-4o:free" passes, "my model"
// is redacted.
bool allowed_model_byte(char c) {
  return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

std::uint64_t clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock before 1970 counts as 0. Cast directly, -1 would come back from the signed column as
  // -1, and diagnostic_event_row refuses a negative time, which fails the whole report.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string mask_diagnostic_model(std::string_view model) {
  // Counted in bytes, and never cut to fit: 160 bytes go on to the next checks, 161 are replaced
  // as a whole.
  if (model.size() > kDiagnosticModelMaxBytes) return std::string(kRedacted);
  if (model.empty()) return {};
  for (char c : model) {
    if (!allowed_model_byte(c)) return std::string(kRedacted);
  }
  // A key can consist of allowed bytes only, as "sk-abc" does, so the loop above lets it through
  // and its start has to be tested separately.
  if (model.starts_with(kSecretKeyLead)) return std::string(kRedacted);
  for (std::string_view lead : kFourByteLeads) {
    if (model.starts_with(lead)) return std::string(kRedacted);
  }
  return std::string(model);
}

std::string_view mask_diagnostic_category(std::string_view category) {
  if (category == "success") return "success";
  // The router's failure words are the other eleven; the lookup is exact and case-sensitive.
  if (auto known = failure_category_from_name(category)) return failure_category_name(*known);
  return "unknown";
}

Status record_diagnostic_event(Guarded<Database>& vault_db, Provider provider, std::uint32_t ordinal,
                               std::string_view model, std::uint16_t http, std::string_view category) {
  // One hold for both statements, so no other statement runs between the insert and its trim.
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  return record_diagnostic_event(*db, provider, ordinal, model, http, category);
}

Status record_diagnostic_event(Database& db, Provider provider, std::uint32_t ordinal, std::string_view model,
                               std::uint16_t http, std::string_view category) {
  const std::string masked_model = mask_diagnostic_model(model);
  const std::string_view masked_category = mask_diagnostic_category(category);
  const std::uint64_t at = clock_ms();
  auto inserted = db.execute(
      "INSERT INTO diagnostic_events(at,provider,ordinal,model,http,category) VALUES(?1,?2,?3,?4,?5,?6)",
      {at, provider_name(provider), std::int64_t{ordinal}, masked_model, std::int64_t{http}, masked_category});
  if (!inserted) return failure(kCannotSaveDiagnostics);
  // Age goes by id, not by the stored time, so setting the clock back does not change which rows
  // go. The limit is written out here and again in the report's query; a new one has to change
  // both.
  auto trimmed = db.execute(
      "DELETE FROM diagnostic_events WHERE id NOT IN (SELECT id FROM diagnostic_events ORDER BY id "
      "DESC LIMIT 100)");
  // The inserted row stays when only the trim fails, unless the caller's own transaction rolls it
  // back.
  if (!trimmed) return failure(kCannotTrimDiagnostics);
  return {};
}

namespace {

std::optional<SortedJson> diagnostic_event_row(const Row& row) {
  // SQLite converts on reading, so a text in a number column would come out as a number, often 0;
  // the stored types are therefore checked first. One refused row fails the whole report.
  if (!row.is_integer(0) || !row.is_text(1) || !row.is_integer(2) || !row.is_text(3) || !row.is_integer(4) ||
      !row.is_text(5)) {
    return std::nullopt;
  }
  const std::int64_t at = row.int64(0);
  const std::int64_t slot = row.int64(2);
  const std::int64_t http = row.int64(4);
  // These bounds keep the narrowing casts below exact: without them an http of 65536 would be
  // reported as 0.
  if (at < 0 || slot < 0 || slot > std::int64_t{std::numeric_limits<std::uint32_t>::max()} || http < 0 ||
      http > 65535) {
    return std::nullopt;
  }
  SortedJson event = SortedJson::object();
  event["at"] = static_cast<std::uint64_t>(at);
  event["provider"] = row.text(1);
  event["slot"] = static_cast<std::uint32_t>(slot);
  event["model"] = row.text(3);
  event["http"] = static_cast<std::uint16_t>(http);
  event["category"] = row.text(5);
  return event;
}

}  // namespace

Result<std::string> diagnostic_report(Guarded<Database>& vault_db,
                                      const std::function<Result<std::vector<ConnectionSummary>>()>& load_connections,
                                      std::uint64_t generated_at) {
  auto connections = TRY(load_connections());
  SortedJson summaries = SortedJson::array();
  for (const ConnectionSummary& connection : connections) {
    SortedJson summary = SortedJson::object();
    summary["provider"] = std::string(provider_name(connection.provider));
    summary["slot"] = connection.ordinal;
    summary["status"] = connection.status;
    summary["retryAt"] = connection.retry_at ? SortedJson(*connection.retry_at) : SortedJson(nullptr);
    summary["costMode"] = connection.cost_mode;
    summary["textModels"] = connection.text_models;
    summary["visionModels"] = connection.vision_models;
    summary["catalogAt"] = connection.catalog_at;
    summaries.push_back(std::move(summary));
  }

  // Takes the guarded database rather than a held connection, so it is called before the lock
  // below is taken. Policy and events thus come from separate moments.
  auto policy = TRY(load_route_prefs(vault_db));

  SortedJson report = SortedJson::object();
  {
    auto db = TRY(vault_db.lock_or(kVaultUnavailable));
    auto events = TRY(db->decode_rows(
        "SELECT at,provider,ordinal,model,http,category FROM diagnostic_events ORDER BY id DESC LIMIT 100", {},
        diagnostic_event_row, kCannotReadDiagnostics, kCannotDecodeDiagnostics));

    report["version"] = std::string(kDiagnosticsVersion);
    report["generatedAt"] = generated_at;
    // Goes through text so that the policy becomes a SortedJson value like the rest of the report.
    report["policy"] = SortedJson::parse(routing_mode_value(policy).dump());
    report["connections"] = std::move(summaries);
    report["events"] = SortedJson(std::move(events));
    report["privacy"] = std::string(kDiagnosticsPrivacy);
  }

  // dump throws on a string that is not valid UTF-8, which a text column can hold; callers get a
  // failure instead. The lock is already released here.
  try {
    return report.dump(2);
  } catch (const SortedJson::exception&) {
    return failure(kCannotEncodeReport);
  }
}

}  // namespace dorv
