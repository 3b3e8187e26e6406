#pragma once
// Files the page hands to the user (a report, an export) through a link with a download name: they
// go into the user's Downloads folder under that name, never over a file that is already there.
#include <filesystem>
#include <string_view>

struct _WebKitWebContext;

namespace dorv::shell {

// Whether `uri` is an object address the page itself made (a blob of the page's own origin).
bool is_page_made_object(const char* uri, std::string_view own_origin);

// Where a download suggested as `suggested` goes in `folder`: the name's last part only (no
// folders, nothing hidden behind ".."), and " (2)", " (3)"... before the extension when taken.
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested);

// Sends every download of `context` to the user's Downloads folder.
void keep_downloads_in_user_folder(_WebKitWebContext* context);

}  // namespace dorv::shell
