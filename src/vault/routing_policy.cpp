/*
 * Converts the routing mode between its enum, its JSON form and the single route_prefs row. Stored
 * text and command arguments both end in read_policy, and the stored text and the answer both take
 * the name from routing_mode_name, so reading and writing agree. Setting from JSON decodes first,
 * then calls stop, then locks and writes. Loading takes an absent row as free only, but fails on a
 * row it cannot parse.
 */
#include "vault/routing_policy.h"

#include <fmt/core.h>

#include "common/compact_json_writer.h"
#include "common/record_refusal.h"
#include "common/strict_json.h"

namespace dorv {

std::string_view routing_mode_name(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::FreeOnly: return "free_only";
    case RoutingMode::Balanced: return "balanced";
    case RoutingMode::Quality: return "quality";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast; it gets the
  // mode that spends nothing.
  return "free_only";
}

JsonResult<RoutingMode> deserialize_routing_mode(const Json& value) {
  auto name = TRY(read_json_string(value));
  // Comparing with routing_mode_name makes this its exact inverse. A new mode must join this list
  // and the message below, or its own stored name is refused on loading.
  for (RoutingMode mode : {RoutingMode::FreeOnly, RoutingMode::Balanced, RoutingMode::Quality}) {
    if (name == routing_mode_name(mode)) return mode;
  }
  return json_refusal(JsonFault::Unexpected,
                      fmt::format("unknown variant `{}`, expected one of `free_only`, `balanced`, `quality`", name));
}

JsonResult<Policy> read_policy(const Json& value) {
  auto object = TRY(StrictObject::read(value, {"mode"}));
  auto mode = TRY(object.required("mode"));
  auto read = deserialize_routing_mode(*mode);
  if (!read) return within_member(std::move(read.error()), "mode");
  return Policy{*read};
}

JsonResult<Policy> parse_policy(std::string_view text) {
  auto value = TRY(parse_json_strict(text));
  return read_policy(value);
}

std::string write_routing_mode_field(const Policy& policy) {
  std::string out;
  CompactJsonWriter writer(out);
  writer.begin_object();
  json_write_str_field(writer, "mode", routing_mode_name(policy.mode));
  writer.end_object();
  return out;
}

Json routing_mode_value(const Policy& policy) {
  Json value = Json::object();
  value["mode"] = std::string(routing_mode_name(policy.mode));
  return value;
}

Result<Policy> load_route_prefs(Guarded<Database>& vault_db) {
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  auto stored =
      db->query_one("SELECT value FROM route_prefs WHERE id=1", {}, [](const Row& row) { return row.text(0); });
  // Two layers are tested in turn: the outer one is the read that failed, the inner one is empty
  // when row 1 does not exist.
  if (!stored) return failure(kCannotReadRoutingSettings);
  if (!*stored) return Policy{RoutingMode::FreeOnly};
  auto policy = parse_policy(**stored);
  if (!policy) return failure(kInvalidRoutingSettings);
  return *policy;
}

Result<Json> get_routing_policy(Guarded<Database>& vault_db) {
  return routing_mode_value(TRY(load_route_prefs(vault_db)));
}

Result<Json> set_routing_policy(Guarded<Database>& vault_db, const Policy& policy, const std::function<void()>& stop) {
  if (stop) stop();
  auto db = TRY(vault_db.lock_or(kVaultUnavailable));
  auto done =
      db->execute("INSERT INTO route_prefs(id,value) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET value=excluded.value",
                  {write_routing_mode_field(policy)});
  if (!done) return failure(kCannotSaveRoutingSettings);
  return routing_mode_value(policy);
}

Result<Json> set_routing_policy(Guarded<Database>& vault_db, const Json& policy, const std::function<void()>& stop) {
  auto decoded = read_policy(policy);
  if (!decoded) return failure(record_refusal_message("set_routing_policy", "policy", decoded.error()));
  return set_routing_policy(vault_db, *decoded, stop);
}

}  // namespace dorv
