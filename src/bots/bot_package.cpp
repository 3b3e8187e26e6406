#include "bots/bot_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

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

// The package's folder and its staging folder while they are being made: whatever has not been
// handed over by the final rename is removed again when this goes.
class PackageFolders {
 public:
  PackageFolders(const FileDescriptor& downloads, std::string name)
      : downloads_(downloads), name_(std::move(name)), staging_("." + name_ + ".partial") {}
  PackageFolders(const PackageFolders&) = delete;
  PackageFolders& operator=(const PackageFolders&) = delete;
  ~PackageFolders() { remove_unfinished(); }

  enum class Made { Both, NameTaken, Failed };

  // Takes the name with an exclusive create, then the staging folder beside it (private: the
  // files are not the owner's yet).
  Made make() {
    if (::mkdirat(downloads_.get(), name_.c_str(), 0700) != 0) return errno == EEXIST ? Made::NameTaken : Made::Failed;
    reserved_ = true;
    if (::mkdirat(downloads_.get(), staging_.c_str(), 0700) != 0) return errno == EEXIST ? Made::NameTaken : Made::Failed;
    staged_ = true;
    staging_folder_ = FileDescriptor(
        ::openat(downloads_.get(), staging_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return staging_folder_.valid() ? Made::Both : Made::Failed;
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

}  // namespace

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
      files.push_back({name, std::move(config_text)});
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
