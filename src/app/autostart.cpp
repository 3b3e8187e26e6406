#include "app/autostart.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/posix_file.h"

namespace dorv {
namespace {

constexpr const char* kUnavailable = "Windows startup settings are unavailable.";
constexpr const char* kNoProgram = "Could not find Dorv's program file.";
constexpr const char* kUnsupportedPath = "Dorv's program path is not supported.";
constexpr const char* kCannotTurnOn = "Could not turn on Start with Windows.";
constexpr const char* kCannotTurnOff = "Could not turn off Start with Windows.";

std::optional<std::filesystem::path> running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

bool is_supported_program(const std::string& path) {
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return false;
  if (path.find('"') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The entry is replaced whole (a new file beside it, flushed, renamed over it), so that a crash or
// a full disk leaves the old entry or the new one, never a half-written one that the desktop would
// start from. The autostart folder is made when it is missing.
bool write_entry(const std::filesystem::path& file, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  return replace_file_atomically(file, text);
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
  auto config = user_config_folder();
  if (!config) return std::nullopt;
  return *config / "autostart" / "Dorv.desktop";
}

std::string desktop_exec_value(const std::string& program) {
  // Inside a quoted argument ` $ \ are escaped; % is doubled for the field codes.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the escapes of every string value of a desktop entry.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

Result<bool> read_autostart() {
  auto entry = autostart_entry_path();
  if (!entry) return failure(kUnavailable);
  struct stat info {};
  if (::stat(entry->c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return failure(kUnavailable);
  }
  return info.st_size != 0;
}

Result<bool> set_autostart(bool enabled, const std::optional<std::filesystem::path>& program) {
  auto entry = autostart_entry_path();
  if (!entry) return failure(kUnavailable);
  if (enabled) {
    const std::optional<std::filesystem::path> path = program ? program : running_program();
    if (!path) return failure(kNoProgram);
    if (!is_supported_program(path->string())) return failure(kUnsupportedPath);
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=Dorv\nExec=" + desktop_exec_value(path->string()) + "\n";
    if (!write_entry(*entry, text)) return failure(kCannotTurnOn);
  } else {
    if (std::remove(entry->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return failure(kCannotTurnOff);
  }
  return read_autostart();
}

Result<Json> autostart_get_command(CommandCall&) { return Json(TRY(read_autostart())); }

Result<Json> autostart_set_command(CommandCall& call) { return Json(TRY(set_autostart(call.flag("enabled")))); }

}  // namespace dorv
