#pragma once
// The URL parser's host parser: IPv6 and IPv4 addresses, domains through UTS #46, and the opaque
// hosts of schemes that are not special. Only the URL parser's own files include this.
#include <optional>
#include <string>
#include <string_view>

namespace dorv::url_parsing {

// Special schemes (http, https, ws, wss, ftp, file) have domains and IPv4 addresses; every other
// scheme has an opaque host.
enum class HostKind { Special, Opaque };

// The serialized host; none when the text is no host of that kind.
std::optional<std::string> parse_host(std::u32string_view in, HostKind kind);

}  // namespace dorv::url_parsing
