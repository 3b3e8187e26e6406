#pragma once
// One stored connection as the program and the front-end see it. The same compact JSON text is the
// `metadata` column of its `slots` row and one element of every connection list answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/provider_identity.h"
#include "common/result.h"
#include "common/strict_json.h"

namespace dorv {

// The fields in the order of their JSON keys.
struct Slot {
  std::string id;
  Provider provider = Provider::Gemini;
  std::string nickname;
  std::string masked;
  std::vector<std::string> models;
  std::string cost_mode;    // "costMode": "unknown", "free_account" or "paid"
  std::string quota_group;  // "quotaGroup"
  std::uint64_t catalog_at = 0;
  std::optional<double> credit_balance;
  std::vector<std::string> vision_models;
  std::vector<std::string> free_models;
  std::string credit_label;
  bool credit_known = false;
  std::string status;  // "ready", "cooldown", "invalid_auth", "exhausted"
  std::optional<std::uint64_t> retry_at;
  // Renumbered per provider at every read; what is stored has no effect.
  std::uint32_t ordinal = 1;

  bool operator==(const Slot&) const = default;
};

// The compact JSON text. Fails only when a text field is not UTF-8, which a JSON reader would
// refuse to take back. A balance that is not finite is written as null.
Result<std::string> slot_json_text(const Slot& slot);

// A list of slots as one JSON array of those texts, in list order.
Result<std::string> slot_list_json_text(const std::vector<Slot>& slots);

// Reads a stored text back: exactly one object (white space around it allowed), keys in any
// order, unknown keys skipped, a repeated key or a missing required key refused, every value of its
// field's type and range. The failure text says why, for logs and tests only.
JsonResult<Slot> parse_slot(std::string_view text);

}  // namespace dorv
