#pragma once
// Whether the account service publishes a newer release than the one running. The check needs no
// pairing and sends no token; it has a client of its own (8 s for the whole request, no
// redirects) so that a slow service never holds the panel up for long.
//
// The call blocks on the network: call it from a worker thread.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/http_client.h"

namespace dorv {

inline constexpr std::chrono::seconds kReleaseCheckTimeout{8};
inline constexpr std::string_view kReleaseCheckFailed = "Could not check for an update.";

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Exactly three dot-separated pieces, each an optional single '+' and then one or more ASCII
// digits that fit 32 bits (leading zeros allowed). Anything else (a 'v' in front, a pre-release
// or build suffix, white space, a fourth piece) is no version. Not the identity's semantic-version
// reader: the release document has rules of its own.
std::optional<VersionTriple> parse_version(std::string_view text);

struct ReleaseCheckContext {
  // The settings the runtime's own client was built with (the harness's connect-to and test CA).
  const HttpClientOptions& http_settings;
  // The service's https origin: scheme and host, no path, no trailing slash.
  std::string_view base_url;
  std::string_view running_version;
};

// {"update": whether the published version is newer, "version": the published text, or the
// running version when the service gave none}. A non-success status is no update, not a failure.
Result<Json> app_release(const ReleaseCheckContext& context);

}  // namespace dorv
