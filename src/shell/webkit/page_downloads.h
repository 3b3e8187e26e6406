#pragma once
// Files the page offers for download (a blob it made, with a download name): saved into the
// user's Downloads folder under their own name, never over an existing file.
#include <filesystem>
#include <functional>
#include <string>

// WebKitWebContext, without the toolkit's headers (the naming rule below is tested without them).
struct _WebKitWebContext;

namespace dorv::shell {

// Whether a navigation to `uri` is the page handing over one of its own blobs.
bool is_own_blob(const char* uri, const char* origin);

// Saves every download of the context into the Downloads folder.
void save_downloads_in_downloads_folder(_WebKitWebContext* context);

// `suggested` reduced to a plain file name inside `folder`, with " (1)", " (2)"… before its
// extension while `exists` says the name is taken.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& suggested,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace dorv::shell
