#include "vault/data_folder_id.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/uuid.h"
#include "platform/posix_file.h"

namespace dorv {

std::optional<std::string> data_folder_id(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kDataFolderIdFile;
  if (auto text = read_whole_file(file.c_str())) {
    if (!is_uuid_text(*text)) return std::nullopt;
    return std::move(*text);
  }
  // Only a file that is not there is made anew: one that cannot be read keeps the id the folder's
  // entries carry, for when it can be read again.
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
  std::string id = random_uuid_v4();
  if (!replace_file_atomically(file, id)) return std::nullopt;
  return id;
}

}  // namespace dorv
