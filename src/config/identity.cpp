/*
 * Turns a configured identity into the package record, refusing it when the version text does not
 * parse.
 */
#include "config/identity.h"

#include <fmt/format.h>

namespace dorv::config {

Result<shell::PackageInfo> package_info(const Identity& identity) {
  auto version = shell::parse_semantic_version(identity.version_text);
  if (!version) return failure(fmt::format("The configured version is invalid: {}", version.error()));
  // Each text is copied into its own string, because the identity holds only views of storage
  // owned elsewhere.
  return shell::PackageInfo{
      .product_name = std::string(identity.product_name),
      .version_text = std::string(identity.version_text),
      .version = std::move(*version),
      .authors = std::string(identity.authors),
      .description = std::string(identity.description),
      .code_name = std::string(identity.code_name),
      .identifier = std::string(identity.identifier),
  };
}

}  // namespace dorv::config
