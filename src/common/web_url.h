#pragma once
// The URL parser behind the HTTPS link rule, which reads addresses the way browsers do (the WHATWG
// URL Standard), not by RFC 3986.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

// An absolute URL as the browser's URL parser leaves it. Every member is already serialized
// (percent-encoded, the host in ASCII), so the getters below are plain concatenations.
struct WebUrl {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;         // a domain, dotted IPv4, [IPv6], an opaque host, or "" (empty host)
  std::optional<std::uint16_t> port;       // none when absent or the scheme's default port
  std::vector<std::string> path;           // segments, unless the URL has an opaque path
  std::optional<std::string> opaque_path;  // "javascript:..." and other URLs without a hierarchy
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;  // ftp, file, http, https, ws or wss
  std::string href() const;
  std::string protocol() const { return scheme + ":"; }
  std::string hostname() const { return host.value_or(""); }
  std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
  std::string host_and_port() const;
  std::string pathname() const;
  std::string search() const { return query && !query->empty() ? "?" + *query : std::string(); }
  std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }
};

// The basic URL parser for a whole address, optionally against a base URL. None when the text is
// not a URL (or not UTF-8).
std::optional<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

}  // namespace dorv
