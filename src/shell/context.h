#pragma once
// The application context: everything the shell needs that is fixed when the program is built
// (identity, windows, security settings, embedded assets). The configuration layer fills it in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dorv::shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the leading "-"
  std::string build;        // without the leading "+"
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses a semantic version ("MAJOR.MINOR.PATCH[-PRE][+BUILD]"), refusing leading zeros and empty
// identifiers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string code_name;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string page;  // asset path served as the window's first page
  std::string title;
  double width = 800;
  double height = 600;
  double x = 0;
  double y = 0;
  double min_width = 0;
  double min_height = 0;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_handler = true;  // false: dropped files reach the page as drag-and-drop events
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool autofill = true;
};

// A grant of built-in shell commands to windows.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window labels the capability applies to
  bool local_content_only = true;        // only the app's own scheme
  std::vector<std::string> permissions;  // "facility:default" or "facility:allow-action"
};

struct SecurityConfig {
  std::string content_security_policy;
  std::vector<Capability> capabilities;
};

// Read-only table of embedded files (compressed at build time).
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Decompressed bytes of the asset whose key equals `path` byte for byte.
  virtual std::optional<std::vector<std::uint8_t>> asset_bytes(std::string_view path) const = 0;
  virtual std::vector<std::string_view> keys() const = 0;
  // The whole-front-end script hash sources followed by the page's own inline-script hashes.
  virtual std::vector<std::string_view> page_script_hashes(std::string_view page_path) const = 0;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  const AssetSource* assets = nullptr;  // static data, lives for the whole process
};

}  // namespace dorv::shell
