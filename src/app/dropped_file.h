#pragma once
// A file dropped on the panel by another program, read for the page on its ask. The drop names the
// file (never the page), and the file is taken under the same rules as one the page reads itself:
// one file, a supported kind within its size limit, and here also a regular file reached without
// following a link.
#include <chrono>

#include "app/command_table.h"
#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"

namespace dorv {

// How long after a drop the page may still ask for its file.
inline constexpr std::chrono::seconds kDropFreshFor{5};

inline constexpr const char* kNothingDropped = "No file was dropped just now.";
inline constexpr const char* kOneAtATime = "Please attach one file at a time.";
inline constexpr const char* kCouldNotRead = "Could not read that file.";
inline constexpr const char* kUnsupportedFile =
    "Supported here: PNG, JPG, WebP, TXT, MD, CSV and JSON. PDF, archives and executables are not supported yet.";
inline constexpr const char* kImageTooBig = "Images must be smaller than 4 MB.";
inline constexpr const char* kTextTooBig = "Text files must be smaller than 16 KB.";

// The file of `drop` as {"name", "type", "size", "content" (Base64 of its bytes)}, or the refusal to
// show. `now` tells a drop that is too old to take.
Result<Json> read_dropped_file(const std::optional<shell::DroppedFiles>& drop,
                               std::chrono::steady_clock::time_point now);

// The command: the calling window's latest drop, taken once.
Result<Json> read_dropped_file_command(CommandCall& call);

}  // namespace dorv
