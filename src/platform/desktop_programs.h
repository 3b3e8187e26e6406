#pragma once
// The desktop's own programs for a few everyday jobs, as its freedesktop settings name them.
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform {

enum class DesktopProgram { TextEditor, Calculator, FileManager };

class DesktopPrograms {
 public:
  virtual ~DesktopPrograms() = default;
  // The desktop entry of the program that does the job ("org.gnome.gedit.desktop"); nothing when
  // none is installed.
  virtual std::optional<std::string> find(DesktopProgram program) = 0;
  // Starts the entry's program without files or arguments and does not wait for it; false when it
  // could not be started.
  virtual bool launch(std::string_view desktop_entry) = 0;
  // Starts the entry's program on one file, given as a file:// address; false when it could not
  // be started.
  virtual bool open_file(std::string_view desktop_entry, std::string_view file_address) = 0;
};

// Through GIO: the text editor is the user's default application for "text/plain", the file
// manager the one for "inode/directory"; without such a default, and for the calculator, the
// installed entry with the first id in the freedesktop category "TextEditor", "FileManager" or
// "Calculator". Programs that run in a terminal do not count.
class GioDesktopPrograms final : public DesktopPrograms {
 public:
  std::optional<std::string> find(DesktopProgram program) override;
  bool launch(std::string_view desktop_entry) override;
  bool open_file(std::string_view desktop_entry, std::string_view file_address) override;
};

}  // namespace dorv::platform
