#pragma once
// Files the page offers for download (a blob it made, with a download name): saved into the
// user's Downloads folder under their own name, never over an existing file. The web engine writes
// each one beside a hidden file of the program's, under a hidden name too, which becomes the final
// name only when the download has finished, so a download cut short (the program killed, the engine's processes with
// it) never leaves a torn file under a name the user would take for finished.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unpublished_file.h"

// WebKitWebContext, without the toolkit's headers (the naming rules below are tested without them).
struct _WebKitWebContext;

namespace dorv::shell {

// Whether a navigation to `uri` is the page handing over one of its own blobs.
bool is_own_blob(const char* uri, const char* origin);

// Saves every download of the context into the Downloads folder.
void save_downloads_in_downloads_folder(_WebKitWebContext* context);

// The name a download suggested as `suggested` is saved under: reduced to a plain file name
// ("download" when nothing is left), with " (number)" before its extension when `number` is not 0,
// and shortened where needed (keeping the extension, never splitting a character) to fit the 255
// bytes a file name may have.
std::string download_file_name(const std::string& suggested, int number);

// Gives the finished download, written at `written`, its name in `folder`: the first of
// `download_file_name(suggested, 0)`, `(…, 1)`, `(…, 2)`… that no file has, never replacing one.
// Answers the final path, or nothing when no name could be taken (`written` then stays).
std::optional<std::filesystem::path> publish_download(const std::filesystem::path& written,
                                                      const std::filesystem::path& folder,
                                                      const std::string& suggested);

}  // namespace dorv::shell
