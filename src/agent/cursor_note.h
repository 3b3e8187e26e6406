#pragma once
// While the desktop agent drives mouse and keyboard: the note "Dorv has the mouse" beside the
// pointer, the agent's own pointer shape, and the watch that turns the user's Escape or mouse move
// into a pause request.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/agent_flags.h"
#include "agent/own_window.h"
#include "platform/agent_overlay.h"
#include "platform/desktop_windows.h"

namespace dorv {

inline constexpr const char* kCursorNoteText = "Dorv has the mouse";
inline constexpr const char* kCursorNoteClass = "DorvCursorNote";
inline constexpr int kCursorNoteWidth = 196;
inline constexpr int kCursorNoteHeight = 58;
inline constexpr platform::Rgb kNoteFill{244, 241, 223};
inline constexpr platform::Rgb kNoteInk{16, 27, 22};
// A move of more than this many pixels on either axis, away from where the agent left the
// pointer, is the user's.
inline constexpr std::int32_t kUserMoveThreshold = 18;

platform::NoteLook cursor_note_look();

struct NotePlacement {
  std::int32_t x = 0, y = 0;
  bool on_left = false;
  friend bool operator==(const NotePlacement&, const NotePlacement&) = default;
};
// Where the note goes for the pointer at `pointer` on `monitor`: right of and a little above the
// pointer, left of it near the monitor's right edge, above it near the bottom, kept on the monitor.
NotePlacement place_note(platform::ScreenPoint pointer, platform::ScreenRect monitor);

// One look at the user's hands while the agent has control: Escape down sets EscapePressed; the
// pointer more than the threshold away from the point the agent recorded sets MouseMoved. Readings
// taken while the agent moves the pointer or presses Escape itself are thrown away.
void watch_user_input(AgentFlags& flags, platform::DesktopWindows& desktop);

// The agent's pointer: a round light face with dark eyes and a one-pixel dark outline, 32 × 32,
// hot spot at its centre (16, 16).
platform::PointerImage make_agent_cursor();

// The note's thread: every 30 ms it places or hides the note and runs the watch. It opens its own
// connections on its own thread. The program's one overlay lives until the process ends; a test's
// stops when destroyed.
class CursorNoteOverlay {
 public:
  using OpenNote = std::function<std::unique_ptr<platform::NoteWindow>()>;  // nullptr: no note
  using OpenDesktop = std::function<std::unique_ptr<platform::DesktopWindows>()>;
  CursorNoteOverlay(AgentFlags& flags, OpenNote open_note, OpenDesktop open_desktop);
  ~CursorNoteOverlay();
  CursorNoteOverlay(const CursorNoteOverlay&) = delete;
  CursorNoteOverlay& operator=(const CursorNoteOverlay&) = delete;

  // Keeps the note off the screen (for a capture: X11 cannot leave a window out of one) and returns
  // once it is off; show_again lets it back.
  OwnWindow& hider() { return hider_; }
  // The note's window, once its thread has made it (0 before, or when it could not be made).
  platform::WindowId note_window() const { return note_window_.load(); }

 private:
  class Hider final : public OwnWindow {
   public:
    explicit Hider(CursorNoteOverlay& overlay) : overlay_(overlay) {}
    Status hide() override;
    void show() override;

   private:
    CursorNoteOverlay& overlay_;
  };

  void run(std::stop_token stop, OpenNote open_note, OpenDesktop open_desktop);

  AgentFlags& flags_;
  Hider hider_{*this};
  std::atomic<platform::WindowId> note_window_{0};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int holds_ = 0;          // guarded by mutex_
  bool held_off_ = false;  // guarded by mutex_: the thread has taken the note off for the holds
  bool started_ = false;   // guarded by mutex_: the thread has made its note (or failed to)
  std::jthread thread_;
};

// Agent control: taken by the agent loop, given back when the loop ends. The first taking starts
// the note's thread.
class AgentControl {
 public:
  using StartNote = std::function<std::unique_ptr<CursorNoteOverlay>()>;
  // `shapes` may be null (the note alone tells).
  AgentControl(AgentFlags& flags, platform::DesktopWindows& desktop, platform::PointerShapes* shapes,
               StartNote start_note);

  void begin_agent_control();
  void release_agent_cursor();
  // Nothing before the first begin_agent_control.
  CursorNoteOverlay* note();

 private:
  AgentFlags& flags_;
  platform::DesktopWindows& desktop_;
  platform::PointerShapes* shapes_;
  StartNote start_note_;
  std::once_flag note_started_;
  std::unique_ptr<CursorNoteOverlay> note_;
  std::atomic<CursorNoteOverlay*> note_pointer_{nullptr};
};

}  // namespace dorv
