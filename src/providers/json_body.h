#pragma once
// Compact JSON text of a request body, written straight into the byte buffer that is sent.
// Same output as to_json_text (invalid UTF-8 in strings replaced by U+FFFD), but long strings
// (prompts, base64 images) are copied in runs instead of byte by byte.
#include <cstdint>
#include <vector>

#include "common/json.h"

namespace dorv {

std::vector<std::uint8_t> json_body_bytes(const Json& value);

}  // namespace dorv
