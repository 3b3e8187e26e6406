#pragma once
// Base64 read strictly, for data whose form is part of a contract: the standard alphabet (RFC 4648,
// "+" and "/"), canonical "=" padding required, no white space, no bits after the data.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dorv {

// The decoded bytes, or nothing when the text is not canonical standard Base64. The empty text
// decodes to no bytes.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace dorv
