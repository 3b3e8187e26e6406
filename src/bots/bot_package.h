#pragma once
// A bot package on disk: the eight files export_bot writes, and the new folder in Downloads that
// holds them, "Dorv-Bot-" plus eight hexadecimal digits.
//
// The folder is never shared with anything older and never seen half made: its name is taken with
// an exclusive create (a name already in use, perhaps an earlier package the owner has since given
// a .env with the bot's token and a state folder, is never written into; another name is drawn),
// the files go into a hidden staging folder beside it, and only once all eight are in does the
// staging folder take the name. A failure removes what this export made, so no folder is left
// that looks like a package but lacks a file (the ignore files, written last, that keep the
// owner's .env out of a repository and an image). A crash midway can leave the empty named folder
// and the hidden staging folder ".Dorv-Bot-XXXXXXXX.partial"; neither is a package, and the next
// start sweeps them (remove_unfinished_bot_packages).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dorv {

inline constexpr std::string_view kBotPackagePrefix = "Dorv-Bot-";
inline constexpr std::string_view kConfigFileName = "config.json";

struct PackageFile {
  std::string_view name;
  std::string bytes;
};

// The package's files in the order they are written: worker.py, config.json (the given text),
// README-FA.html, Dockerfile, compose.yaml, .env.example, .dockerignore, .gitignore. All but
// config.json are the program's own fixed files. Fails with "Cannot finish bot package; incomplete
// folder was not launched" should one of those not unpack.
Result<std::vector<PackageFile>> bot_package_contents(std::string config_text);

// A fixed file by its name in the package; nothing for config.json or a name not in it.
std::optional<std::string> fixed_package_file(std::string_view name);

// A new random UUID in its text form; the folder's name takes its first eight characters.
using UuidSource = std::function<std::string()>;

// Writes `files` as a new package folder in `downloads` (made with its parents when missing) and
// answers the folder's path. Fails with "Cannot create bot package" when no folder could be made
// (every one of a few drawn names already taken included), or with "Cannot finish bot package;
// incomplete folder was not launched" when a file could not be written whole; either way nothing
// this call made stays.
Result<std::filesystem::path> write_bot_package(const std::filesystem::path& downloads,
                                                const std::vector<PackageFile>& files, const UuidSource& new_uuid);

// Whether `name` has the exact form of a package's folder: "Dorv-Bot-" and eight lower-case
// hexadecimal digits, as the name is drawn.
bool is_bot_package_folder_name(std::string_view name);

// Removes from `downloads` what exports killed midway left: a package folder's name held by an
// empty folder, with the hidden staging folder of that name beside it, if any. Only names of the
// exact form, only while the named folder is empty (a package, or anything the owner put there,
// keeps both), never through a link, and of the staging folder only the package's own file names:
// anything else in it keeps both. A staging folder that an export still holds stays. Answers how
// many named folders went. Blocks: run it off the window's thread.
std::size_t remove_unfinished_bot_packages(const std::filesystem::path& downloads);

}  // namespace dorv
