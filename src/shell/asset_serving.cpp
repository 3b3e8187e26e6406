/*
 * Turns a request path into a finished response from the embedded asset table. serve_asset tries a
 * short list of keys, and the key that was found, not the path that was asked for, decides the
 * content type and the script hashes. For HTML the configured policy is extended so that the
 * page's hashed scripts may run: find_directive locates a directive by its offset in the policy
 * text, and page_security_policy adds the hashes there. Nothing is kept between requests.
 */
#include "shell/asset_serving.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace dorv::shell {
namespace {

constexpr std::string_view kEntryPage = "/index.html";
constexpr std::string_view kHtml = "text/html";

struct Signature {
  std::size_t offset;
  // Raw bytes. An entry with a zero byte needs its length spelled out: a string_view built from a
  // plain literal stops at the first zero, and the resulting empty magic would match every file.
  std::string_view magic;
  std::string_view content_type;
};

// Signatures checked before the extension: a file is what its bytes say it is.
constexpr std::array kSignatures = {
    Signature{0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    Signature{0, "\xff\xd8\xff", "image/jpeg"},
    Signature{0, "GIF87a", "image/gif"},
    Signature{0, "GIF89a", "image/gif"},
    Signature{8, "WEBP", "image/webp"},  // after "RIFF" and the chunk size, checked below
    Signature{0, std::string_view("\0\0\1\0", 4), "image/x-icon"},
    Signature{0, "wOFF", "application/font-woff"},
    Signature{0, "wOF2", "application/font-woff"},
    Signature{0, std::string_view("\0\1\0\0", 4), "font/ttf"},
    Signature{0, "OTTO", "font/otf"},
    Signature{0, "%PDF-", "application/pdf"},
    Signature{0, std::string_view("\0asm", 4), "application/wasm"},
};

struct Extension {
  std::string_view suffix;
  std::string_view content_type;
};

// The dot is part of the suffix, so "app.mjs" does not match ".js". Text formats such as HTML, CSS
// and SVG have no entry in kSignatures and get their type only here.
constexpr std::array kExtensions = {
    Extension{".html", kHtml},
    Extension{".htm", kHtml},
    Extension{".js", "text/javascript"},
    Extension{".mjs", "text/javascript"},
    Extension{".css", "text/css"},
    Extension{".svg", "image/svg+xml"},
    Extension{".json", "application/json"},
    Extension{".map", "application/json"},
    Extension{".txt", "text/plain"},
    Extension{".png", "image/png"},
    Extension{".jpg", "image/jpeg"},
    Extension{".jpeg", "image/jpeg"},
    Extension{".gif", "image/gif"},
    Extension{".webp", "image/webp"},
    Extension{".ico", "image/x-icon"},
    Extension{".woff", "application/font-woff"},
    Extension{".woff2", "application/font-woff"},
    Extension{".ttf", "font/ttf"},
    Extension{".otf", "font/otf"},
    Extension{".pdf", "application/pdf"},
    Extension{".wasm", "application/wasm"},
};

bool has_signature(std::span<const std::uint8_t> bytes, const Signature& signature) {
  if (bytes.size() < signature.offset + signature.magic.size()) return false;
  // The WebP magic ends at 8 + 4 = 12, so the size check above has already made the first four
  // bytes readable.
  if (signature.content_type == "image/webp" && !std::equal(bytes.begin(), bytes.begin() + 4, "RIFF")) {
    return false;
  }
  // A plain char may be signed: 0xff would then compare as -1 against 255 and no JPEG would match,
  // hence the cast.
  return std::equal(signature.magic.begin(), signature.magic.end(), bytes.begin() + signature.offset,
                    [](char magic, std::uint8_t byte) { return static_cast<std::uint8_t>(magic) == byte; });
}

// The result is a view into the caller's text; find_directive and page_security_policy rely on
// that when they subtract data pointers to get offsets. Blank text gives a view without data,
// which must stay out of such arithmetic.
std::string_view trim_spaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\n\r\f";
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

struct Directive {
  std::string_view name;
  std::string_view sources;  // everything after the name, trimmed
  std::size_t end = 0;       // offset in the policy just after the directive's last character
};

std::optional<Directive> find_directive(std::string_view policy, std::string_view lower_name) {
  std::size_t start = 0;
  // Once no semicolon is left, start becomes size + 1 and the loop ends. A policy that ends in ";"
  // gets one more round with empty text, which matches no directive name.
  while (start <= policy.size()) {
    const std::size_t semicolon = std::min(policy.find(';', start), policy.size());
    const std::string_view text = trim_spaces(policy.substr(start, semicolon - start));
    const std::size_t name_end = std::min(text.find_first_of(" \t\n\r\f"), text.size());
    if (equals_ignoring_ascii_case(text.substr(0, name_end), lower_name)) {
      // In "default-src 'self'; script-src 'self'" the second directive starts at 20 and is 17
      // long, so end is 37. Blanks before a semicolon are left out, so an insertion lands right
      // behind the last source. The first directive of a name wins, as it does in browsers.
      const std::size_t end = static_cast<std::size_t>(text.data() + text.size() - policy.data());
      return Directive{text.substr(0, name_end), trim_spaces(text.substr(name_end)), end};
    }
    start = semicolon + 1;
  }
  return std::nullopt;
}

// Each hash brings its own leading space, so the result can directly follow a directive's name or
// its last source.
std::string joined_sources(std::span<const std::string_view> hashes) {
  std::string text;
  for (const std::string_view hash : hashes) {
    text += ' ';
    text += hash;
  }
  return text;
}

}  // namespace

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  for (const Signature& signature : kSignatures) {
    if (has_signature(bytes, signature)) return std::string(signature.content_type);
  }
  for (const Extension& extension : kExtensions) {
    if (ends_with_ignoring_ascii_case(path, extension.suffix)) return std::string(extension.content_type);
  }
  return "application/octet-stream";
}

std::string page_security_policy(std::string_view policy, std::span<const std::string_view> hashes) {
  if (hashes.empty()) return std::string(policy);
  std::string result(policy);
  if (const auto script_src = find_directive(policy, "script-src")) {
    // The offset was measured in policy; result is still an identical copy, so it holds here too.
    result.insert(script_src->end, joined_sources(hashes));
    return result;
  }
  // Without script-src, scripts fall back to default-src; a script-src made of the hashes alone would
  // shut out the files that default-src allows, so it starts from default-src's sources.
  if (const auto default_src = find_directive(policy, "default-src")) {
    // Trailing blanks go first so that the test for a closing ";" sees the last real character.
    // Both "default-src 'self' " and "default-src 'self';" become "default-src 'self'; script-src
    // 'self'" followed by the hashes.
    const std::string_view trimmed = trim_spaces(result);
    result.resize(trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() + trimmed.size() - result.data()));
    if (!result.empty() && result.back() != ';') result += ';';
    if (!result.empty()) result += ' ';
    result += "script-src ";
    // These sources are a view into policy, not into result, so they stay valid while result
    // grows.
    result += default_src->sources;
    result += joined_sources(hashes);
  }
  // With neither directive the policy comes back unchanged, because a new script-src made of
  // hashes would forbid the scripts that have none.
  return result;
}

AssetResponse serve_asset(const AppContext& context, std::string_view request_path) {
  AssetResponse response;
  if (context.assets == nullptr) {
    response.status = 404;
    return response;
  }
  const AssetSource& assets = *context.assets;

  std::string key;
  if (request_path.empty() || request_path == "/") {
    key = kEntryPage;
  } else {
    key = request_path.starts_with('/') ? std::string(request_path) : "/" + std::string(request_path);
  }
  // "/about" tries "/about", "/about.html", "/about/index.html" and "/index.html". Because of the
  // last one, an unknown path, even that of a missing script, is answered with the entry page and
  // status 200.
  std::vector<std::string> candidates = {
      key, key + ".html", key.ends_with('/') ? key + "index.html" : key + "/index.html", std::string(kEntryPage)};
  for (std::string& candidate : candidates) {
    auto bytes = assets.asset_bytes(candidate);
    if (!bytes) continue;
    response.path = std::move(candidate);
    response.body = std::move(*bytes);
    break;
  }
  // Each candidate starts with "/", so an empty path can only mean that none was found. An asset
  // of zero bytes still counts as found.
  if (response.path.empty()) {
    response.status = 404;
    return response;
  }

  response.content_type = asset_content_type(response.path, response.body);
  // The content type also goes into the header list: WebKit's fetch() does not see it otherwise.
  response.headers.emplace_back("Content-Type", response.content_type);
  if (response.content_type == kHtml) {
    const std::vector<std::string_view> hashes = assets.page_script_hashes(response.path);
    response.headers.emplace_back("Content-Security-Policy",
                                  page_security_policy(context.security.content_security_policy, hashes));
  }
  return response;
}

}  // namespace dorv::shell
