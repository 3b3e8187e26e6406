#pragma once
// What shows the user that the desktop agent has the mouse: a small note window that follows the
// pointer, and the agent's own pointer shape in place of the usual ones. Xlib stays out of this
// header.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/desktop_windows.h"

namespace dorv::platform {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A 32 × 32 pointer image, rows top-down, R, G, B, A per pixel; alpha is 0 or 255.
struct PointerImage {
  static constexpr int kSize = 32;
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
  int hot_x = 0, hot_y = 0;
};

struct NoteLook {
  std::string text;
  Rgb fill;
  Rgb ink;  // outline and text
  int width = 0, height = 0;
  std::string window_class;  // also its title
};

// The note: a window of its own that never takes the focus or the mouse, drawn as a speech bubble
// whose point faces the pointer. Used by one thread only.
class NoteWindow {
 public:
  virtual ~NoteWindow() = default;
  // Maps (if need be) and raises the note with its top-left corner at `at`, the point on its left
  // side (pointing left, towards a pointer on its left) or, with `on_left`, on its right side.
  virtual void show_at(ScreenPoint at, bool on_left) = 0;
  // Unmaps the note; returns once the server has done it.
  virtual void hide() = 0;
  // Handles what came from the server (redraws).
  virtual void pump() = 0;
  virtual WindowId id() const = 0;
};

// The X11 note: an override-redirect window, shaped to the bubble, with an empty input shape. On a
// connection of its own (nullptr: $DISPLAY).
Result<std::unique_ptr<NoteWindow>> open_x11_note_window(const NoteLook& look, const char* display_name = nullptr);

// The agent's pointer in place of the usual shapes, for every program on the desktop.
class PointerShapes {
 public:
  virtual ~PointerShapes() = default;
  // False when nothing could be replaced.
  virtual bool replace_with(const PointerImage& image) = 0;
  // Puts the shapes of the user's cursor theme back.
  virtual void restore() = 0;
};

// X11 has no system-wide pointer swap. Cursors that programs load from the cursor theme carry the
// theme's name ("left_ptr", "xterm", "hand2", and GTK's "default", "text", "pointer"), and XFixes
// can change every cursor of a name, whoever made it: the agent's cursor goes in under each name
// (named itself, so that the theme's cursor can go back the same way). Under openbox this reaches
// the programs' windows but not the bare desktop, whose pointer neither a change by name nor a new
// root-window cursor alters; there, and over programs that draw unnamed cursors, the note beside
// the pointer tells alone. Without XFixes nothing is replaced. On a connection of its own.
Result<std::unique_ptr<PointerShapes>> open_x11_pointer_shapes(const char* display_name = nullptr);

}  // namespace dorv::platform
