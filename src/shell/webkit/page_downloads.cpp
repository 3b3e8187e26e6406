#include "shell/webkit/page_downloads.h"

#include <unistd.h>

#include <memory>
#include <string_view>
#include <system_error>

#include "common/utf8.h"
#include "platform/known_folders.h"
#include "shell/webkit/toolkit.h"

namespace dorv::shell {
namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
// An extension longer than this is no real one: the name is shortened as a whole instead.
constexpr std::size_t kMaxKeptExtensionBytes = 32;
// Enough numbered names for any folder a person keeps; past that the download is given up.
constexpr int kMaxNumberedNames = 10'000;
constexpr const char* kPendingKey = "dorv-pending-download";
// The engine removes a destination it may overwrite and makes a new file, so it writes beside the
// program's own locked hidden file rather than into it; the lock keeps both from another start's
// clean-up while the download runs.
constexpr std::string_view kEngineFileSuffix = ".download";

// The longest start of `text` of at most `limit` bytes that ends between two characters.
std::string_view cut_to_bytes(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + utf8_step(text, end).length;
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

// A download between its destination and its end: the program's hidden file, the engine's file
// beside it and the name the page asked for.
struct PendingDownload {
  UnpublishedFile file;
  std::filesystem::path written;
  std::filesystem::path folder;
  std::string suggested;
  bool failed = false;
};

void forget_pending(gpointer pending) { delete static_cast<PendingDownload*>(pending); }

PendingDownload* pending_of(WebKitDownload* download) {
  return static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(download), kPendingKey));
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  if (PendingDownload* pending = pending_of(download)) pending->failed = true;
}

// Emitted after a failure too. The hidden file goes with the record, and the engine's file with it
// unless it got its final name.
void on_finished(WebKitDownload* download, gpointer) {
  PendingDownload* pending = pending_of(download);
  if (pending == nullptr) return;
  if (pending->failed || !publish_download(pending->written, pending->folder, pending->suggested)) {
    (void)::unlink(pending->written.c_str());
  }
  g_object_set_data(G_OBJECT(download), kPendingKey, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::optional<std::filesystem::path> folder = downloads_folder();
  std::error_code error;
  if (!folder || (std::filesystem::create_directories(*folder, error), error)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::optional<UnpublishedFile> file = UnpublishedFile::create(*folder, 0600);
  const std::filesystem::path written = file ? file->companion(kEngineFileSuffix) : std::filesystem::path();
  gchar* uri = file ? g_filename_to_uri(written.c_str(), nullptr, nullptr) : nullptr;
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Should a file have that name after all, the download fails rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  auto pending = std::make_unique<PendingDownload>(
      PendingDownload{std::move(*file), written, *folder, suggested ? suggested : "", false});
  g_object_set_data_full(G_OBJECT(download), kPendingKey, pending.release(), &forget_pending);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

bool is_own_blob(const char* uri, const char* origin) {
  if (!uri) return false;
  const std::string prefix = std::string("blob:") + origin + "/";
  return std::string_view(uri).starts_with(prefix);
}

void save_downloads_in_downloads_folder(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

std::string download_file_name(const std::string& suggested, int number) {
  std::string name = std::filesystem::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  // The hidden names of unfinished files are removed at start; a download never takes one.
  if (is_unpublished_file_name(name)) name.erase(0, 1);
  std::string extension = std::filesystem::path(name).extension().string();
  if (extension.size() > kMaxKeptExtensionBytes) extension.clear();
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  const std::string numbering = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
  const std::string_view kept = cut_to_bytes(stem, kMaxFileNameBytes - extension.size() - numbering.size());
  return std::string(kept) + numbering + extension;
}

std::optional<std::filesystem::path> publish_download(const std::filesystem::path& written,
                                                      const std::filesystem::path& folder,
                                                      const std::string& suggested) {
  for (int number = 0; number <= kMaxNumberedNames; ++number) {
    const std::filesystem::path candidate = folder / download_file_name(suggested, number);
    switch (publish_file(written, candidate)) {
      case PublishOutcome::Published: return candidate;
      case PublishOutcome::NameTaken: continue;
      case PublishOutcome::Failed: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace dorv::shell
