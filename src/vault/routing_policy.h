#pragma once
// The one spending mode the user chose for automatic routing. It lives only in its database row
// (no copy in memory): every routed task reads it when it starts. An absent row means
// free models only; nothing is written until the user picks a mode.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "vault/database.h"

namespace dorv {

enum class RoutingMode : std::uint8_t { FreeOnly = 0, Balanced = 1, Quality = 2 };

struct Policy {
  RoutingMode mode = RoutingMode::FreeOnly;
  friend bool operator==(const Policy&, const Policy&) = default;
};

inline constexpr const char* kCannotReadRoutingSettings = "Cannot read routing settings";
inline constexpr const char* kInvalidRoutingSettings = "Invalid routing settings";
inline constexpr const char* kCannotSaveRoutingSettings = "Cannot save routing settings";

// "free_only", "balanced", "quality".
std::string_view routing_mode_name(RoutingMode mode);
// Exact, case-sensitive.
JsonResult<RoutingMode> deserialize_routing_mode(const Json& value);

// An object whose member "mode" is one of the three names, given once; other members are ignored.
JsonResult<Policy> read_policy(const Json& value);
// The same from a text holding exactly one JSON value (white space around it, nothing else).
JsonResult<Policy> parse_policy(std::string_view text);

// {"mode":"balanced"}: the stored form and the commands' answer.
std::string write_routing_mode_field(const Policy& policy);
// {"mode": name} as a value, for embedding in a larger document.
Json routing_mode_value(const Policy& policy);

Result<Policy> load_route_prefs(Guarded<Database>& vault_db);

// Command bodies. get answers the policy object.
Result<Json> get_routing_policy(Guarded<Database>& vault_db);
// `stop` ends all running work; it runs before the lock is taken and whether or not the save
// succeeds, so no task goes on under the old mode.
Result<Json> set_routing_policy(Guarded<Database>& vault_db, const Policy& policy, const std::function<void()>& stop);
// The same from the raw `policy` argument: an argument that does not decode is refused with the
// command's argument message, naming where the fault is, and nothing is stopped.
Result<Json> set_routing_policy(Guarded<Database>& vault_db, const Json& policy, const std::function<void()>& stop);

}  // namespace dorv
