#pragma once
// How the shell answers a request for an embedded asset under its custom scheme.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.h"

namespace dorv::shell {

struct AssetResponse {
  int status = 200;
  std::string path;  // the asset key that was served
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Content type from the bytes' signature where known, else from the path's extension.
std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes);

// The policy text with the page's script hash sources added to script-src.
std::string page_security_policy(std::string_view policy, std::span<const std::string_view> hashes);

// Serves `request_path` (the path part of the address, possibly empty or without a leading "/"):
// root → entry page, then the exact key, key + ".html", key + "/index.html", and last the entry page.
// HTML responses carry the Content-Security-Policy header. Status 404 only when even the entry page
// is missing.
AssetResponse serve_asset(const AppContext& context, std::string_view request_path);

}  // namespace dorv::shell
