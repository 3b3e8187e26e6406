#include "images/image_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/uuid.h"
#include "platform/unpublished_file.h"

namespace dorv {
namespace {

constexpr const char* kOnlyGeneratedImages = "Only generated images in Downloads / Dorv Images are accepted";

// The path's components below `folder`, or nothing when the path is not strictly inside it. Both
// are canonical, so comparing component by component is enough.
std::optional<std::vector<std::filesystem::path>> components_below(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& path) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (inner == path.end() || *inner != *outer) return std::nullopt;
  }
  std::vector<std::filesystem::path> below(inner, path.end());
  if (below.empty()) return std::nullopt;
  return below;
}

}  // namespace

Result<std::filesystem::path> save_generated_image(const DownloadsLocator& downloads, std::string_view extension,
                                                   std::span<const std::uint8_t> bytes) {
  const std::optional<std::filesystem::path> base = downloads ? downloads() : std::nullopt;
  if (!base) return failure("Downloads unavailable");
  const std::filesystem::path folder = *base / kImageFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failure("Cannot create image folder");

  // The picture is written whole under a hidden name first: a torn file under a final name would
  // sit in the one folder whose pictures may be posted.
  std::optional<UnpublishedFile> file = UnpublishedFile::create(folder, 0644);
  if (!file) return failure("Cannot create image file");
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!write_all(file->fd(), content)) return failure("Cannot save image");
  const std::filesystem::path path = folder / ("dorv-" + random_uuid_v4() + "." + std::string(extension));
  switch (file->publish(path)) {
    case PublishOutcome::Published: return path;
    case PublishOutcome::NameTaken: return failure("Cannot create image file");
    case PublishOutcome::Failed: break;
  }
  return failure("Cannot save image");
}

std::size_t remove_unfinished_images(const DownloadsLocator& downloads) {
  const std::optional<std::filesystem::path> base = downloads ? downloads() : std::nullopt;
  return base ? remove_unpublished_leftovers(*base / kImageFolderName) : 0;
}

Result<GeneratedImage> check_generated_image(const DownloadsLocator& downloads, std::string_view path) {
  const std::optional<std::filesystem::path> base = downloads ? downloads() : std::nullopt;
  if (!base) return failure("Downloads unavailable");
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(*base / kImageFolderName, error);
  if (error) return failure("Generate an image first");
  if (path.empty()) return failure("Image file unavailable");
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return failure("Image file unavailable");
  const auto below = components_below(folder, resolved);
  // A picture still being written (or left torn by a killed writer) lies under a hidden name.
  if (!below || is_unpublished_file_name(below->back().string())) return failure(kOnlyGeneratedImages);

  // The resolved path holds no link; one found now was put there after the resolution.
  FileDescriptor current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return failure("Generate an image first");
  for (std::size_t i = 0; i < below->size(); ++i) {
    const bool last = i + 1 == below->size();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    const int next = ::openat(current.get(), (*below)[i].c_str(), flags);
    if (next < 0) return failure(errno == ENOENT ? "Image file unavailable" : kOnlyGeneratedImages);
    current = FileDescriptor(next);
  }
  struct stat status {};
  if (::fstat(current.get(), &status) != 0 || !S_ISREG(status.st_mode)) return failure(kOnlyGeneratedImages);
  return GeneratedImage{resolved, std::move(current)};
}

Result<std::vector<std::uint8_t>> read_generated_image(GeneratedImage& image, std::size_t limit,
                                                       std::string_view too_large_message) {
  auto read = read_descriptor(image.file.get(), limit);
  if (!read) return failure("Cannot read image");
  if (read->second == ReadLimit::Exceeded) return failure(too_large_message);
  return std::vector<std::uint8_t>(read->first.begin(), read->first.end());
}

}  // namespace dorv
