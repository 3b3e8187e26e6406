#pragma once
// A new file that is written under a hidden name of its own and given its final name only once it
// is whole, so that a process killed midway (or a full disk) never leaves a torn file under a name
// the user or the program would take for finished. The final name is taken without ever replacing
// a file that has it. Whatever a killed writer leaves is its hidden name, which the next start
// removes.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/posix_file.h"

namespace dorv {

enum class PublishOutcome { Published, NameTaken, Failed };

class UnpublishedFile {
 public:
  // A new empty file ".dorv-new-<uuid>" in `folder`, created with `mode` (less the umask) and
  // locked for as long as this lives, so that the start-up clean-up of another instance of the
  // program leaves it alone. Nothing when it cannot be created.
  static std::optional<UnpublishedFile> create(const std::filesystem::path& folder, mode_t mode);

  UnpublishedFile(UnpublishedFile&& other) noexcept
      : path_(std::move(other.path_)),
        file_(std::move(other.file_)),
        published_(std::exchange(other.published_, true)) {}
  UnpublishedFile& operator=(UnpublishedFile&&) = delete;
  UnpublishedFile(const UnpublishedFile&) = delete;
  UnpublishedFile& operator=(const UnpublishedFile&) = delete;
  // Removes the hidden file unless it was published.
  ~UnpublishedFile();

  int fd() const { return file_.get(); }
  // The hidden name's path, under which the content can be read back before it is published.
  const std::filesystem::path& path() const { return path_; }

  // A path beside the hidden file, its name followed by `suffix` (which begins with "."), for
  // content that another writer puts there (the web engine's download, say): it counts as this
  // file's, and the start-up clean-up removes it only when this file's writer is gone.
  std::filesystem::path companion(std::string_view suffix) const;

  // Flushes the content to the disk and gives the file the name `final_path` (in the same folder):
  // NameTaken when something already has that name, which is left as it is, and Failed when the
  // flush or the naming fails. After Published the hidden name is gone and the folder is flushed,
  // so that the name lasts; on the other outcomes the hidden file is still there, to be published
  // under another name or removed with this.
  PublishOutcome publish(const std::filesystem::path& final_path);

 private:
  UnpublishedFile(std::filesystem::path path, FileDescriptor file) : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;
  FileDescriptor file_;
  bool published_ = false;
};

// The same for a file that is not open here, given by its path (a companion, for one).
PublishOutcome publish_file(const std::filesystem::path& from, const std::filesystem::path& final_path);

// Whether `name` is one that UnpublishedFile gives its hidden files, or one of their companions.
bool is_unpublished_file_name(std::string_view name);

// Removes from `folder` the hidden files and companions that writers killed midway left (regular
// files only, never followed through a link). A file whose writer is still alive, in this process
// or another, is locked, and it and its companions stay. Answers how many went.
std::size_t remove_unpublished_leftovers(const std::filesystem::path& folder);

}  // namespace dorv
