#include "agent/text_file_saver.h"

#include <glib.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "agent/allow_list.h"
#include "platform/posix_file.h"
#include "platform/unpublished_file.h"

namespace dorv {
namespace {

std::string proof_note(const std::filesystem::path& path, std::size_t bytes) {
  return "\nVERIFIED: " + path.string() + " (" + std::to_string(bytes) + " bytes); contents read back and matched.";
}

Status check(const TextFileSaving& saving, const PausedDesktopTask& task) {
  if (!saving.check_session_limits) return {};
  return saving.check_session_limits(task);
}

// The file:// address of an absolute path, escaped as the URI rules want; nothing when GLib
// refuses the path.
std::optional<std::string> file_address(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::nullopt;
  std::string address(uri);
  g_free(uri);
  return address;
}

bool show_file(const TextFileSaving& saving, const std::filesystem::path& path) {
  const auto address = file_address(path);
  if (!address) return false;
  if (saving.open_file && saving.open_file(*address)) return true;
  return saving.open_in_editor && saving.open_in_editor(*address);
}

}  // namespace

Status save_text_file(const TextFileSaving& saving, PausedDesktopTask& task, std::string_view name,
                      std::string_view content) {
  TRY(check(saving, task));
  const std::optional<std::filesystem::path> downloads =
      saving.downloads_folder ? saving.downloads_folder() : std::nullopt;
  if (!downloads) return failure("Downloads unavailable");
  report_progress(saving.emit, task, ProgressPhase::Acting, kSavingTextFileText);
  TRY(validate_text_file_name(name, content));
  TRY(check(saving, task));
  std::error_code error;
  if (!std::filesystem::is_directory(*downloads, error)) return failure("Downloads folder is unavailable");

  const std::filesystem::path path = *downloads / std::filesystem::path(name);
  // A name that exists in any form, a link among them, is left as it is.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return failure(std::string(kFileExistsMessage));
  // Written, flushed and proven under a hidden name, and only then given the model's name: a save
  // cut short leaves no torn file under that name (which would also refuse the next try as taken).
  std::optional<UnpublishedFile> file = UnpublishedFile::create(*downloads, 0666);
  if (!file) return failure("Cannot create file in Downloads");

  TRY(check(saving, task));
  if (!write_all(file->fd(), content)) return failure("Cannot write text");
  if (::fsync(file->fd()) != 0) return failure("Cannot flush text");
  TRY(check(saving, task));
  const std::optional<std::string> on_disk = read_whole_file(file->path().c_str());
  if (!on_disk) return failure("Cannot verify saved file");
  if (*on_disk != content) return failure("File verification failed");
  switch (file->publish(path)) {
    case PublishOutcome::Published: break;
    case PublishOutcome::NameTaken: return failure(std::string(kFileExistsMessage));
    case PublishOutcome::Failed: return failure("Cannot create file in Downloads");
  }
  file.reset();

  std::string note = proof_note(path, content.size());
  task.verified.push_back(note);
  task.history.push_back(std::move(note));
  if (!show_file(saving, path)) task.history.emplace_back(kEditorNotOpenedNote);
  return {};
}

}  // namespace dorv
