#include "app/dropped_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/utf8.h"
#include "conversation/attachment.h"
#include "platform/posix_file.h"

namespace dorv {
namespace {

struct Kind {
  std::string_view extension;
  std::string_view type;  // what the page's reader is told the file holds
  std::uint64_t limit;
  const char* refusal;
};

constexpr std::array kKinds = {
    Kind{"png", "image/png", kMaxImageBytes, kImageTooBig},
    Kind{"jpg", "image/jpeg", kMaxImageBytes, kImageTooBig},
    Kind{"jpeg", "image/jpeg", kMaxImageBytes, kImageTooBig},
    Kind{"webp", "image/webp", kMaxImageBytes, kImageTooBig},
    Kind{"txt", "text/plain", kMaxTextBytes, kTextTooBig},
    Kind{"md", "text/markdown", kMaxTextBytes, kTextTooBig},
    Kind{"csv", "text/csv", kMaxTextBytes, kTextTooBig},
    Kind{"json", "application/json", kMaxTextBytes, kTextTooBig},
    Kind{"log", "text/plain", kMaxTextBytes, kTextTooBig},
};

// By the lower-cased text after the last full stop of the name, as the page classifies a file.
const Kind* kind_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto found = std::ranges::find(kKinds, extension, &Kind::extension);
  return found == kKinds.end() ? nullptr : &*found;
}

// The file at the absolute `path`, opened from the root one component at a time so that no link
// is followed on the way, nor at the end; nothing when that fails or it is no regular file.
std::optional<FileDescriptor> open_regular_file(const std::filesystem::path& path, struct stat& status) {
  if (!path.is_absolute()) return std::nullopt;
  FileDescriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return std::nullopt;
  const std::filesystem::path below = path.relative_path();
  for (auto part = below.begin(); part != below.end(); ++part) {
    const bool last = std::next(part) == below.end();
    // The last one without blocking: a named pipe must not hold the window until a writer comes.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    FileDescriptor next(::openat(current.get(), part->c_str(), flags));
    if (!next.valid()) return std::nullopt;
    current = std::move(next);
  }
  if (::fstat(current.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return current;
}

}  // namespace

Result<Json> read_dropped_file(const std::optional<shell::DroppedFiles>& drop,
                               std::chrono::steady_clock::time_point now) {
  if (!drop || now - drop->at > kDropFreshFor) return failure(kNothingDropped);
  if (drop->files.size() + drop->others != 1) return failure(kOneAtATime);
  if (drop->files.empty()) return failure(kCouldNotRead);
  const std::filesystem::path& path = drop->files.front();
  const std::string name = path.filename().string();
  // The answer is JSON text: a name that is no UTF-8 cannot be shown or sent as it is.
  if (name.empty() || !is_valid_utf8(name)) return failure(kCouldNotRead);
  const Kind* kind = kind_of(name);
  if (!kind) return failure(kUnsupportedFile);

  struct stat status {};
  std::optional<FileDescriptor> file = open_regular_file(path, status);
  if (!file) return failure(kCouldNotRead);
  if (static_cast<std::uint64_t>(status.st_size) > kind->limit) return failure(kind->refusal);
  auto read = read_descriptor(file->get(), kind->limit);
  if (!read) return failure(kCouldNotRead);
  // Grown past the limit since it was measured.
  if (read->second == ReadLimit::Exceeded) return failure(kind->refusal);
  const std::string& bytes = read->first;
  const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return Json{{"name", name}, {"type", kind->type}, {"size", bytes.size()}, {"content", base64_encode(content)}};
}

Result<Json> read_dropped_file_command(CommandCall& call) {
  return read_dropped_file(call.window().take_dropped_files(), std::chrono::steady_clock::now());
}

}  // namespace dorv
