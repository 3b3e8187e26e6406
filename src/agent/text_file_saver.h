#pragma once
// The only executor of a `savetext` step: a new plain-text file in the user's Downloads folder,
// never replacing anything, written and proven on disk byte for byte under a hidden name before it
// gets its own (so a save cut short leaves no torn file under that name), recorded in the task and
// then shown to the user in the desktop's handler for plain text, or else in its text editor.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "agent/desktop_task.h"
#include "agent/progress.h"
#include "common/result.h"
#include "platform/default_handler.h"
#include "platform/known_folders.h"

namespace dorv {

inline constexpr std::string_view kFileExistsMessage =
    "A file with this name already exists. It was not overwritten; choose a different filename.";
// Told to the model when the saved file could not be shown; the save still counts. "Notepad" is
// the name the model's action vocabulary gives the text editor.
inline constexpr std::string_view kEditorNotOpenedNote = "File saved, but Notepad could not be opened";

// The task's guard of every step boundary (stop, the user's hands, the step and time limits): ok
// or the message that ends the task.
using SessionGuard = std::function<Status(const PausedDesktopTask& task)>;

struct TextFileSaving {
  // The user's Downloads folder (the desktop's XDG folder); nothing when it cannot be told.
  std::function<std::optional<std::filesystem::path>()> downloads_folder = [] { return dorv::downloads_folder(); };
  EventEmitter emit;
  SessionGuard check_session_limits;
  // Shows the saved file, given as a file:// address, in the desktop's application for it.
  DefaultHandler open_file;
  // Shows it in the text editor the agent's own "open notepad" step would start, for a desktop
  // that names no application for plain text; false when there is none or it did not start.
  std::function<bool(std::string_view file_address)> open_in_editor;
};

// Blocking file work. On success the task's `verified` gains the proof line and `history` the same
// line (and a note when the file could not be shown). On failure the message is the answer, the
// task's lists are unchanged and no file this call created is left behind.
Status save_text_file(const TextFileSaving& saving, PausedDesktopTask& task, std::string_view name,
                      std::string_view content);

}  // namespace dorv
