// Any JSON text as an action: the strict reader accepts or refuses, and an accepted action writes
// bytes that read back as the same action and write the same bytes again.
#include <cstdint>
#include <string_view>

#include "agent/action.h"
#include "agent/allow_list.h"
#include "common/strict_json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = dorv::parse_json_strict(text);
  if (!value) return 0;
  auto action = dorv::deserialize_action(*value);
  if (!action) return 0;

  const std::string written = dorv::action_json(*action);
  auto reread = dorv::parse_json_strict(written, dorv::DuplicateMembers::Refuse);
  FUZZ_CHECK(reread.has_value());
  auto again = dorv::deserialize_action(*reread);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *action);
  FUZZ_CHECK(dorv::action_json(*again) == written);
  FUZZ_CHECK(dorv::action_json(dorv::clone_action(*action)) == written);

  (void)dorv::is_action_allowed(*action, 1920, 1080);
  (void)dorv::is_action_allowed(*action, 0, 0);
  return 0;
}
