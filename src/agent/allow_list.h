#pragma once
// Whatever a model proposes, only a narrow, fixed set of actions may ever run. The comparisons are
// exact and case-sensitive on canonical values; any normalising happens before, never in here.
#include <cstdint>
#include <string_view>

#include "agent/action.h"
#include "common/result.h"

namespace dorv {

// Whether the action may run. `width` and `height` bound a click: 0 <= x < width, 0 <= y < height
// (so 0 by 0 refuses every click). No reason is given; each caller words its own refusal.
bool is_action_allowed(const Action& action, std::int32_t width, std::int32_t height);

// The rule for a text file a savetext action may write: a plain ".txt" name without folders or
// reserved device names, and at most 200,000 bytes of text without NUL.
Status validate_text_file_name(std::string_view name, std::string_view content);

// Whether a request asks to save something into the Downloads folder (a save word and a download
// word, English or Persian).
bool wants_save_to_downloads(std::string_view text);

}  // namespace dorv
