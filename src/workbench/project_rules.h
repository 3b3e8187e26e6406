#pragma once
// The rules every website project must pass: when the model proposes it, and again just before
// the project writer touches the disk. A pure function of the project's name and files.
#include <span>
#include <string>
#include <string_view>

#include "common/compact_json_writer.h"
#include "common/result.h"

namespace dorv {

// One file of a project. The path keeps the case it came with; the rules compare it in ASCII lower
// case.
struct ProjectFile {
  std::string path;     // inside the project folder, segments separated by "/"
  std::string content;  // the whole text of the file

  friend bool operator==(const ProjectFile&, const ProjectFile&) = default;
};

// Success, or the message of the first rule that fails.
Status validate_project(std::string_view name, std::span<const ProjectFile> files);

// Appends the member "files": an array of {"path", "content"} objects in list order.
void write_project_files_field(CompactJsonWriter& writer, std::span<const ProjectFile> files);

}  // namespace dorv
