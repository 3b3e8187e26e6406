#include "bots/bot_package.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "bot_package_files.h"
#include "platform/posix_file.h"

namespace dorv {
namespace {

constexpr std::string_view kCannotCreate = "Cannot create bot package";
constexpr std::string_view kCannotFinish = "Cannot finish bot package; incomplete folder was not launched";

// The order of writing; config.json is made per export, the others are packed into the program.
constexpr std::array<std::string_view, 8> kWriteOrder = {
    "worker.py",    kConfigFileName, "README-FA.html", "Dockerfile",
    "compose.yaml", ".env.example",  ".dockerignore",  ".gitignore",
};

// Names drawn before giving up: a collision of eight random hexadecimal digits is already rare,
// so only a folder that keeps refusing new names for another reason reaches the end.
constexpr int kNameTries = 8;

constexpr std::string_view kStagingSuffix = ".partial";
constexpr std::size_t kNameDigits = 8;

std::string staging_name(std::string_view name) { return "." + std::string(name) + std::string(kStagingSuffix); }

FileDescriptor open_folder_at(int parent, const std::string& name) {
  return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The package's folder and its staging folder while they are being made: whatever has not been
// handed over by the final rename is removed again when this goes.
class PackageFolders {
 public:
  PackageFolders(const FileDescriptor& downloads, std::string name)
      : downloads_(downloads), name_(std::move(name)), staging_(staging_name(name_)) {}
  PackageFolders(const PackageFolders&) = delete;
  PackageFolders& operator=(const PackageFolders&) = delete;
  ~PackageFolders() { remove_unfinished(); }

  enum class Made { Both, NameTaken, Failed };

  // Takes the name with an exclusive create, then the staging folder beside it (private: the
  // files are not the owner's yet), held until it is renamed or removed so that the start-up sweep
  // leaves it alone. A sweep that ran just between the staging folder's creation and its lock may
  // have taken both: the name is lost, and another is drawn.
  Made make() {
    if (::mkdirat(downloads_.get(), name_.c_str(), 0700) != 0) return errno == EEXIST ? Made::NameTaken : Made::Failed;
    reserved_ = true;
    if (::mkdirat(downloads_.get(), staging_.c_str(), 0700) != 0)
      return errno == EEXIST ? Made::NameTaken : Made::Failed;
    staged_ = true;
    staging_folder_ = open_folder_at(downloads_.get(), staging_);
    if (!staging_folder_.valid()) return errno == ENOENT ? Made::NameTaken : Made::Failed;
    if (::flock(staging_folder_.get(), LOCK_EX | LOCK_NB) != 0 ||
        !still_named(downloads_.get(), staging_.c_str(), staging_folder_.get())) {
      return Made::NameTaken;
    }
    return Made::Both;
  }

  // One file, created new in the staging folder, written whole and flushed.
  bool write(const PackageFile& file) {
    FileDescriptor out(::openat(staging_folder_.get(), std::string(file.name).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) return false;
    written_.push_back(file.name);
    return write_all(out.get(), file.bytes) && ::fsync(out.get()) == 0 && out.close();
  }

  // The staging folder replaces the empty folder that holds the name, in one step.
  bool finish() {
    if (::fsync(staging_folder_.get()) != 0) return false;
    if (::renameat(downloads_.get(), staging_.c_str(), downloads_.get(), name_.c_str()) != 0) return false;
    reserved_ = staged_ = false;
    (void)::fsync(downloads_.get());
    return true;
  }

  const std::string& name() const { return name_; }

 private:
  void remove_unfinished() {
    if (staged_) {
      for (std::string_view written : written_) {
        (void)::unlinkat(staging_folder_.get(), std::string(written).c_str(), 0);
      }
      (void)::unlinkat(downloads_.get(), staging_.c_str(), AT_REMOVEDIR);
    }
    if (reserved_) (void)::unlinkat(downloads_.get(), name_.c_str(), AT_REMOVEDIR);
  }

  const FileDescriptor& downloads_;
  std::string name_;
  std::string staging_;
  FileDescriptor staging_folder_;
  std::vector<std::string_view> written_;
  bool reserved_ = false;
  bool staged_ = false;
};

bool is_package_file_name(std::string_view name) { return std::ranges::find(kWriteOrder, name) != kWriteOrder.end(); }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An export's leftover staging folder, held while it is emptied: true when it is gone or was never
// there, false when it must stay (an export holds it, it is not a folder, or it holds anything
// that is not a package file).
bool remove_staging_leftover(int downloads, const std::string& name) {
  const std::string staging = staging_name(name);
  FileDescriptor folder = open_folder_at(downloads, staging);
  if (!folder.valid()) {
    struct stat status {};
    return ::fstatat(downloads, staging.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  // Locked, and still under that name: opened just before an export renamed it and locked just
  // after the export let go, it would be the finished package.
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 || !still_named(downloads, staging.c_str(), folder.get())) {
    return false;
  }
  const std::vector<std::string> files = names_in_folder(folder.get());
  if (!std::ranges::all_of(files, is_package_file_name)) return false;
  // Each name is removed as it is: a link goes as a link, and a folder of that name stays.
  for (const std::string& file : files) (void)::unlinkat(folder.get(), file.c_str(), 0);
  return ::unlinkat(downloads, staging.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool is_bot_package_folder_name(std::string_view name) {
  if (!name.starts_with(kBotPackagePrefix)) return false;
  const std::string_view digits = name.substr(kBotPackagePrefix.size());
  return digits.size() == kNameDigits && std::ranges::all_of(digits, is_lower_hex);
}

std::size_t remove_unfinished_bot_packages(const std::filesystem::path& downloads) {
  const FileDescriptor folder(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return 0;
  std::size_t removed = 0;
  for (const std::string& name : names_in_folder(folder.get())) {
    if (!is_bot_package_folder_name(name)) continue;
    {
      const FileDescriptor reserved = open_folder_at(folder.get(), name);
      if (!reserved.valid() || !names_in_folder(reserved.get()).empty()) continue;
    }
    // The staging folder first: without the empty named folder beside it, it is never swept.
    if (!remove_staging_leftover(folder.get(), name)) continue;
    if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

std::optional<std::string> fixed_package_file(std::string_view name) {
  if (name == kConfigFileName || name.empty()) return std::nullopt;
  auto bytes = bot_package_files().asset_bytes("/" + std::string(name));
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Result<std::vector<PackageFile>> bot_package_contents(std::string config_text) {
  std::vector<PackageFile> files;
  files.reserve(kWriteOrder.size());
  for (std::string_view name : kWriteOrder) {
    if (name == kConfigFileName) {
      // The one config file of the order takes the text; exchange leaves nothing behind to reuse.
      files.push_back({name, std::exchange(config_text, std::string())});
      continue;
    }
    auto bytes = fixed_package_file(name);
    if (!bytes) return failure(kCannotFinish);
    files.push_back({name, std::move(*bytes)});
  }
  return files;
}

Result<std::filesystem::path> write_bot_package(const std::filesystem::path& downloads,
                                                const std::vector<PackageFile>& files, const UuidSource& new_uuid) {
  std::error_code error;
  std::filesystem::create_directories(downloads, error);
  if (error) return failure(kCannotCreate);
  const FileDescriptor folder(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return failure(kCannotCreate);

  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    PackageFolders package(folder, std::string(kBotPackagePrefix) + new_uuid().substr(0, 8));
    const PackageFolders::Made made = package.make();
    if (made == PackageFolders::Made::NameTaken) continue;
    if (made == PackageFolders::Made::Failed) return failure(kCannotCreate);
    for (const PackageFile& file : files) {
      if (!package.write(file)) return failure(kCannotFinish);
    }
    if (!package.finish()) return failure(kCannotFinish);
    return downloads / package.name();
  }
  return failure(kCannotCreate);
}

}  // namespace dorv
