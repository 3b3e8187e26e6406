#pragma once
// The lenient pass over a model's desktop step. Models stray from the strict action form (the kind
// under "type", kinds such as left_click or navigate, a coordinate pair instead of x and y, numbers
// with fractions or inside strings, key names in any case, members of no field); this repairs the
// form whenever the intent is clear. It never decides whether an action may run and never adds an
// action the model did not send; a canonical step comes out unchanged.
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace dorv {

// The refusal of a reply that cannot be read as a desktop step at all, wherever it is found out.
inline constexpr std::string_view kInvalidDesktopStep =
    "The model did not return a valid desktop step. No action was performed.";

// The cleaned step: at most the members "status", "summary" (always present), "evidence",
// "action" and "image_prompt"; an object "action" holds a string "kind" and only its kind's
// members. Fails with the message of the answer reading, or when the reply is not an object.
Result<Json> parse_desktop_action(std::string_view reply);

}  // namespace dorv
