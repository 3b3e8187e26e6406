/*
 * Decides whether a proposed project may be written, and serialises its files as JSON. Validation
 * checks the name, then the file count, then each file in list order for its path, uniqueness and
 * size, stopping at the first failure. Path rules run mostly on a lower-cased copy, so letter case
 * can neither slip past a reserved name nor make two paths differ.
 */
#include "workbench/project_rules.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/text.h"

namespace dorv {

namespace {

constexpr std::size_t kMaxNameBytes = 60;
constexpr std::size_t kMaxFiles = 30;
constexpr std::size_t kMaxPathBytes = 180;
constexpr std::size_t kMaxFileBytes = 200'000;
constexpr std::size_t kMaxProjectBytes = 1'000'000;

constexpr std::string_view kBadName = "Use a short project name containing only letters, numbers, - or _.";
constexpr std::string_view kBadFileCount = "A project needs 1\u201330 files.";
constexpr std::string_view kInvalidPath = "Invalid project path.";
constexpr std::string_view kUnsafePath = "Unsafe or reserved project path.";
constexpr std::string_view kUnsupportedPath = "Only unique web-source file paths are supported in this alpha.";
constexpr std::string_view kTooLarge = "Project content exceeds the allowed limits.";

constexpr std::array<std::string_view, 7> kWebExtensions = {"js", "md", "css", "txt", "svg", "html", "json"};

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '_'; });
}

// con, prn, aux, nul, com1 to com9 and lpt1 to lpt9: names Windows gives to devices, in any
// folder and with any extension.
bool is_device_name(std::string_view stem) {
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  // The length test comes first, so stem[3] exists when it is read. "com1" matches; "com0" and
  // "com10" do not.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

bool is_safe_segment(std::string_view segment) {
  if (segment.empty() || segment.front() == '.' || segment.back() == '.' || segment.back() == ' ') return false;
  const bool plain = std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
  // The device check takes the text before the first dot, so "con.min.js" is refused as "con".
  return plain && !is_device_name(segment.substr(0, segment.find('.')));
}

// Checks one file's path; `lowered` is its ASCII-lower-cased copy.
std::string_view path_problem(std::string_view path, std::string_view lowered) {
  if (path.size() > kMaxPathBytes) return kInvalidPath;
  if (path.find_first_of("\\:") != std::string_view::npos || path.starts_with('/')) return kInvalidPath;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = lowered.find('/', start);
    // An empty segment is refused, so "a//b.js" and "a/" both fail here. For "src/app.js" the loop
    // checks "src", then "app.js", and leaves start at the last segment.
    if (!is_safe_segment(
            lowered.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
      return kUnsafePath;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string_view last_segment = lowered.substr(start);
  // Only the text after the last dot counts: "app.min.js" has the extension "js".
  const std::size_t dot = last_segment.rfind('.');
  if (dot == std::string_view::npos ||
      std::find(kWebExtensions.begin(), kWebExtensions.end(), last_segment.substr(dot + 1)) == kWebExtensions.end()) {
    return kUnsupportedPath;
  }
  // An empty message means the path passed.
  return {};
}

}  // namespace

Status validate_project(std::string_view name, std::span<const ProjectFile> files) {
  if (!is_valid_name(name)) return failure(kBadName);
  if (files.empty() || files.size() > kMaxFiles) return failure(kBadFileCount);
  std::unordered_set<std::string> seen_paths;
  std::size_t total_bytes = 0;
  for (const ProjectFile& file : files) {
    std::string lowered = ascii_lowercase(file.path);
    if (auto problem = path_problem(file.path, lowered); !problem.empty()) return failure(problem);
    // Paths are compared in lower case: "Index.html" after "index.html" is a duplicate, as both
    // would name one file on a case-insensitive disk.
    if (!seen_paths.insert(std::move(lowered)).second) return failure(kUnsupportedPath);
    // Added before the check, so the current file counts: five files of 200,000 bytes reach
    // exactly 1,000,000 and pass, and one more byte in a sixth fails.
    total_bytes += file.content.size();
    if (file.content.find('\0') != std::string::npos || file.content.size() > kMaxFileBytes ||
        total_bytes > kMaxProjectBytes) {
      return failure(kTooLarge);
    }
  }
  return {};
}

// Writes a key and its value only, so the caller must already have an object open in the writer.
void write_project_files_field(CompactJsonWriter& writer, std::span<const ProjectFile> files) {
  writer.key("files");
  writer.begin_array();
  for (const ProjectFile& file : files) {
    writer.begin_object();
    json_write_str_field(writer, "path", file.path);
    json_write_str_field(writer, "content", file.content);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace dorv
