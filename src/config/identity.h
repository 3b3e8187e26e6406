#pragma once
// Who the program is. The version text is the one the whole back-end uses (the release check and
// the download page compare or pass it); the front-end header shows the same value.
#include <string_view>

#include "common/result.h"
#include "shell/context.h"

namespace dorv::config {

inline constexpr std::string_view kVersionText = "0.10.19";
inline constexpr std::string_view kProductName = "Dorv";
inline constexpr std::string_view kIdentifier = "app.dorv.companion";

// The identity as written in the configuration, before the version is parsed.
struct Identity {
  std::string_view product_name;
  std::string_view version_text;
  std::string_view authors;
  std::string_view description;
  std::string_view code_name;
  std::string_view identifier;
};

inline constexpr Identity kIdentity{
    .product_name = kProductName,
    .version_text = kVersionText,
    .authors = "",
    .description = "A local-first desktop companion",
    .code_name = "dorv",
    .identifier = kIdentifier,
};

// The package record; fails when the version text is not a semantic version.
Result<shell::PackageInfo> package_info(const Identity& identity = kIdentity);

}  // namespace dorv::config
