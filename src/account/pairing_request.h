#pragma once
// What the loopback pairing listener answers to one request head: the user code for the account
// website's origin, a fixed refusal for any other origin, and nothing at all for other paths and
// methods. The answers are fixed byte for byte: the website's page reads them.
#include <optional>
#include <string>
#include <string_view>

namespace dorv {

inline constexpr std::string_view kPairingPath = "/dorv-pair";
// The refusal for a missing or different Origin: 64 bytes, no body and no CORS headers.
inline constexpr std::string_view kPairingForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The answer to a request head as received (bytes, possibly cut short or not UTF-8), or nothing
// when the connection is to be closed without an answer.
std::optional<std::string> pairing_answer(std::string_view head, std::string_view user_code,
                                          std::string_view allowed_origin);

}  // namespace dorv
