/*
 * Parses URL text, alone or relative to a base, into a WebUrl, and writes a WebUrl back as text.
 * parse_web_url is a state machine in the manner of the WHATWG URL Standard: each turn looks at
 * one code point, fills fields of the result and picks the next state, often stepping back so that
 * this state sees the same code point. Host text goes to parse_host; the other parts are
 * percent-encoded as they are stored, so href only has to join them with their delimiters.
 */
#include "common/web_url.h"

#include <cstddef>
#include <utility>

#include "common/text.h"
#include "common/url_encoding.h"
#include "common/url_host.h"
#include "common/utf8.h"

namespace dorv {
namespace {

using url_parsing::append_percent_encoded;
using url_parsing::c0_control_set;
using url_parsing::fragment_set;
using url_parsing::HostKind;
using url_parsing::kEnd;
using url_parsing::parse_host;
using url_parsing::path_set;
using url_parsing::query_set;
using url_parsing::special_query_set;
using url_parsing::userinfo_set;

// The parser drops a port equal to this value. "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

// Also accepts "C|", which the path state rewrites as "C:".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// What follows the letter matters: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  return s.size() >= 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|') &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Path segments keep their escapes, so the escaped spellings of the dots have to be recognised
// too.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// Removes the last segment, except a drive letter that is all a file path has: ".." cannot climb
// above "C:". An empty path stays empty.
void shorten_path(WebUrl& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr bool is_c0_or_space(char32_t c) { return c <= 0x20; }

// A "?" or a "#" opens the query or the fragment in several states.
bool opens_query_or_fragment(char32_t c, WebUrl& url, State& state) {
  if (c == '?') {
    url.query = "";
    state = State::Query;
    return true;
  }
  if (c == '#') {
    url.fragment = "";
    state = State::Fragment;
    return true;
  }
  return false;
}

HostKind host_kind(const WebUrl& url) { return url.is_special() ? HostKind::Special : HostKind::Opaque; }

// What a relative reference keeps of its base: the authority (user name, password, host and
// port), or the authority with the path and the query.
enum class BaseParts { Authority, AuthorityPathAndQuery };

// The scheme and the fragment are not copied: the callers set the scheme, and a reference does not
// inherit its base's fragment.
void copy_from_base(WebUrl& url, const WebUrl& base, BaseParts parts) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
  if (parts == BaseParts::Authority) return;
  url.path = base.path;
  url.query = base.query;
}

}  // namespace

bool WebUrl::is_special() const { return is_special_scheme(scheme); }

std::string WebUrl::host_and_port() const {
  if (!host) return {};
  return port ? *host + ":" + std::to_string(*port) : *host;
}

// An empty path gives empty text, while a single empty segment gives "/"; a last empty segment is
// what keeps a trailing slash.
std::string WebUrl::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string WebUrl::href() const {
  std::string out = scheme + ":";
  // A host that is present but empty still writes "//", which gives file URLs their three slashes.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as a host
  }
  out += pathname();
  // Presence counts, not content: an empty query keeps its "?", and an empty fragment its "#".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Returns nothing when the text is not strict UTF-8 or a state refuses it. `base` may be null, and
// then text without a scheme is refused.
std::optional<WebUrl> parse_web_url(std::string_view text, const WebUrl* base) {
  auto decoded = decode_utf8(text);
  if (!decoded) return std::nullopt;

  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  std::u32string in;
  {
    std::size_t first = 0, last = decoded->size();
    while (first < last && is_c0_or_space((*decoded)[first])) ++first;
    while (last > first && is_c0_or_space((*decoded)[last - 1])) --last;
    // Removed before parsing starts, so a line break inside "ht tp:" style splits cannot hide a
    // scheme, and the positions below count only the characters kept.
    for (std::size_t i = first; i < last; ++i) {
      const char32_t c = (*decoded)[i];
      if (c != 0x09 && c != 0x0A && c != 0x0D) in.push_back(c);
    }
  }

  WebUrl url;
  State state = State::SchemeStart;
  // `buffer` holds raw code points of the scheme, authority, host or port and has to be empty
  // before the next of these uses it; `path_buffer` holds the current path segment, already
  // percent-encoded.
  std::u32string buffer;
  std::string path_buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < size ? in[static_cast<std::size_t>(i)] : kEnd; };
  auto remaining = [&](std::ptrdiff_t p) {
    return p + 1 <= size ? std::u32string_view(in).substr(static_cast<std::size_t>(p + 1)) : std::u32string_view();
  };

  // The index is signed because states step back, even to -1. The end is a turn of its own with
  // kEnd, in which states finish what they have collected.
  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Cancels the loop's increment, so the next state reads this same code point. The other
          // decrements below do the same.
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = encode_utf8(buffer);
          buffer.clear();
          // "file" is tested before the other special schemes because it has its own states, with
          // drive letters and an optional host.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining(p).starts_with(U"/")) {
            state = State::PathOrAuthority;
            // Skips the slash just seen, so "foo:/x" goes on at "x", while "foo:x" takes the
            // opaque path below.
            ++p;
          } else {
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          p = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // Without a base there is nothing to be relative to, and a base with an opaque path can
        // only be given a new fragment.
        if (!base || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining(p).starts_with(U"/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Copied before the code point is examined: "?" then replaces the query, "#" keeps it,
          // and an empty reference keeps both path and query.
          copy_from_base(url, *base, BaseParts::AuthorityPathAndQuery);
          if (!opens_query_or_fragment(c, url, state) && c != kEnd) {
            // A new path drops the base's query and last segment: "c" against "/a/b" gives "/a/c".
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // "//host/x" takes only the scheme from the base.
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_from_base(url, *base, BaseParts::Authority);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining(p).starts_with(U"/")) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the user information. In "a@b@host" the "a" is
          // already stored, and the buffer "b" becomes "%40b" before it is added.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first colon separates the name from the password; later ones belong to the
            // password.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username, cp, userinfo_set);
          }
          buffer.clear();
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // Inside brackets a colon belongs to the IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, host_kind(url));
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, host_kind(url));
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Tested after each digit, so a long run of digits cannot overflow the 32-bit value.
              if (port > 65535) return std::nullopt;
            }
            // An empty optional equals no number, so a scheme without a default keeps its port.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          // A file URL has no user name, password or port: its authority is its host.
          copy_from_base(url, *base, BaseParts::AuthorityPathAndQuery);
          if (!opens_query_or_fragment(c, url, state) && c != kEnd) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(std::u32string_view(in).substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            copy_from_base(url, *base, BaseParts::Authority);
            if (!starts_with_windows_drive_letter(std::u32string_view(in).substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          const std::string text_buffer = encode_utf8(buffer);
          if (is_windows_drive_letter(text_buffer)) {
            // A drive letter where the host would be belongs to the path ("file://C:/x").
            path_buffer = text_buffer;
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, HostKind::Special);
            if (!host) return std::nullopt;
            if (*host == "localhost") host = "";
            url.host = std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!opens_query_or_fragment(c, url, state) && c != kEnd) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (url.is_special() && c == '\\');
        if (c == kEnd || slash || c == '?' || c == '#') {
          if (is_double_dot(path_buffer)) {
            shorten_path(url);
            // A closing ".." leaves a trailing slash: "/a/b/.." gives "/a/". When a slash follows,
            // the next segment supplies it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(path_buffer) && !slash) {
            // "/a/." likewise gives "/a/", while a "." before a slash adds nothing.
            url.path.emplace_back();
          } else if (!is_single_dot(path_buffer)) {
            // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:",
            // the form shorten_path protects.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            url.path.push_back(path_buffer);
          }
          path_buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_percent_encoded(path_buffer, c, path_set);
        }
        break;
      }

      case State::OpaquePath:
        // An opaque path is kept as one string, without splitting at slashes or resolving dots.
        if (!opens_query_or_fragment(c, url, state) && c != kEnd) {
          append_percent_encoded(*url.opaque_path, c, c0_control_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEnd) {
          append_percent_encoded(*url.query, c, url.is_special() ? special_query_set : query_set);
        }
        break;

      case State::Fragment:
        if (c != kEnd) append_percent_encoded(*url.fragment, c, fragment_set);
        break;
    }
    // A state that stepped back at the end leaves p below size, so the next state still gets its
    // turn with kEnd.
    if (p >= size) break;  // the last run saw the end of the input
  }
  return url;
}

}  // namespace dorv
