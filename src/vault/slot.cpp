/*
 * Writes a Slot as compact JSON and reads it back. The single text and the list share write_slot,
 * so an element has the same form in both; the writer remembers invalid UTF-8, and the callers ask
 * for it once at the end. parse_slot parses strictly, collects the outcome of each member read in
 * an array and returns the first refusal in that order, with the provider decoded last.
 */
#include "vault/slot.h"

#include <cmath>
#include <utility>

#include "common/compact_json_writer.h"
#include "common/strict_json.h"

namespace dorv {
namespace {

void write_texts(CompactJsonWriter& writer, const std::vector<std::string>& texts) {
  writer.begin_array();
  for (const auto& text : texts) writer.string(text);
  writer.end_array();
}

// The key names must match those in parse_slot, or a stored slot no longer reads back. Empty
// optional fields are written as null rather than left out, so the set of members never varies.
void write_slot(CompactJsonWriter& writer, const Slot& slot) {
  writer.begin_object();
  writer.key("id");
  writer.string(slot.id);
  writer.key("provider");
  writer.string(provider_name(slot.provider));
  writer.key("nickname");
  writer.string(slot.nickname);
  writer.key("masked");
  writer.string(slot.masked);
  writer.key("models");
  write_texts(writer, slot.models);
  writer.key("costMode");
  writer.string(slot.cost_mode);
  writer.key("quotaGroup");
  writer.string(slot.quota_group);
  writer.key("catalogAt");
  writer.unsigned_integer(slot.catalog_at);
  writer.key("creditBalance");
  // JSON has no form for infinity or NaN. Both become null and read back as no balance, so such a
  // slot does not compare equal after a round trip.
  if (slot.credit_balance && std::isfinite(*slot.credit_balance)) {
    // The shortest decimal form that reads back to the same double.
    writer.value(Json(*slot.credit_balance));
  } else {
    writer.null();
  }
  writer.key("visionModels");
  write_texts(writer, slot.vision_models);
  writer.key("freeModels");
  write_texts(writer, slot.free_models);
  writer.key("creditLabel");
  writer.string(slot.credit_label);
  writer.key("creditKnown");
  writer.boolean(slot.credit_known);
  writer.key("status");
  writer.string(slot.status);
  writer.key("retryAt");
  if (slot.retry_at) {
    writer.unsigned_integer(*slot.retry_at);
  } else {
    writer.null();
  }
  writer.key("ordinal");
  writer.unsigned_integer(slot.ordinal);
  writer.end_object();
}

// Moves a read field into place, or hands its refusal on.
template <class T, class U>
JsonStatus take(JsonResult<T> read, U& into) {
  into = TRY(std::move(read));
  return {};
}

// An absent member gives the fallback; a refused one returns before `into` is touched. U is
// deduced from both `into` and the fallback, so their types must match exactly: catalogAt needs
// std::uint64_t{0}, since a plain 0 would not compile.
template <class T, class U>
JsonStatus take_or(JsonResult<std::optional<T>> read, U& into, U fallback) {
  std::optional<T> value = TRY(std::move(read));
  into = value.has_value() ? std::move(*value) : std::move(fallback);
  return {};
}

}  // namespace

Result<std::string> slot_json_text(const Slot& slot) {
  std::string text;
  CompactJsonWriter writer(text);
  write_slot(writer, slot);
  if (writer.wrote_invalid_utf8()) return failure("a text field is not valid UTF-8");
  return text;
}

Result<std::string> slot_list_json_text(const std::vector<Slot>& slots) {
  std::string text;
  CompactJsonWriter writer(text);
  writer.begin_array();
  for (const auto& slot : slots) write_slot(writer, slot);
  writer.end_array();
  // One slot with a bad text field fails the whole list, not just its own element.
  if (writer.wrote_invalid_utf8()) return failure("a text field is not valid UTF-8");
  return text;
}

JsonResult<Slot> parse_slot(std::string_view text) {
  auto value = TRY(parse_json_strict(text, DuplicateMembers::Keep));
  auto object = TRY(StrictObject::read(
      value, {"id", "provider", "nickname", "masked", "models", "costMode", "quotaGroup", "catalogAt", "creditBalance",
              "visionModels", "freeModels", "creditLabel", "creditKnown", "status", "retryAt", "ordinal"}));

  Slot slot;
  // Optional texts and lists: a field given null is a wrong type, not an absent one.
  const auto optional_texts = [&](std::string_view field, std::vector<std::string>& into) -> JsonStatus {
    // An absent list is no error: the vector stays empty, as the new slot made it.
    if (!object.has(field)) return {};
    return take(object.string_array(field), into);
  };
  // Braced initializers run from left to right and none is skipped after a refusal, so the slot
  // may be partly filled when the loop below returns. If nickname and status are both bad,
  // nickname is reported. NullMember::Absent is given only for creditBalance and retryAt, the two
  // members write_slot can write as null.
  JsonStatus steps[] = {
      take(object.string("id"), slot.id),
      take(object.string("nickname"), slot.nickname),
      take(object.string("masked"), slot.masked),
      take(object.string_array("models"), slot.models),
      take_or(object.optional_string("costMode", NullMember::Refused), slot.cost_mode, std::string()),
      take_or(object.optional_string("quotaGroup", NullMember::Refused), slot.quota_group, std::string()),
      take_or(object.optional_integer<std::uint64_t>("catalogAt", NullMember::Refused), slot.catalog_at,
              std::uint64_t{0}),
      take(object.optional_number("creditBalance", NullMember::Absent), slot.credit_balance),
      optional_texts("visionModels", slot.vision_models),
      optional_texts("freeModels", slot.free_models),
      take(object.string("creditLabel"), slot.credit_label),
      take(object.boolean("creditKnown"), slot.credit_known),
      take(object.string("status"), slot.status),
      take(object.optional_integer<std::uint64_t>("retryAt", NullMember::Absent), slot.retry_at),
      take(object.integer<std::uint32_t>("ordinal"), slot.ordinal),
  };
  for (auto& step : steps) TRY(std::move(step));
  auto provider = TRY(object.required("provider"));
  auto variant = deserialize_provider(*provider);
  // The decoder sees only the value, so the member's name is added to its error here.
  if (!variant) return within_member(std::move(variant.error()), "provider");
  slot.provider = *variant;
  return slot;
}

}  // namespace dorv
