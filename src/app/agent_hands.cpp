/*
 * Opens the X11 connections on the first call to hands() and keeps them, with the objects built on
 * them, in one Parts. hands() fills a local Parts and stores it in parts_ only when it is
 * complete, and control() reads the same pointer under the same mutex. Both give out raw pointers
 * that AgentHands still owns, so a caller must keep the AgentHands alive while using them.
 */
#include "app/agent_hands.h"

#include <unistd.h>

#include <thread>

#include "platform/agent_overlay.h"
#include "platform/desktop_programs.h"
#include "platform/desktop_windows.h"
#include "platform/input_injector.h"
#include "platform/screen_grabber.h"
#include "shell/app.h"
#include "workbench/browser_launch.h"
#include "workbench/tool_paths.h"

namespace dorv {

// Members are destroyed in reverse order, so `hands` and `control` go before the connections they
// were built from. Keep them last.
struct AgentHands::Parts {
  std::unique_ptr<platform::DesktopWindows> desktop;
  std::unique_ptr<platform::InputInjector> input;
  std::unique_ptr<platform::ScreenGrabber> grabber;
  platform::GioDesktopPrograms programs;
  BrowserLauncher browsers{[](std::string_view tool) { return resolve_tool_path(tool); }};
  BrowserChoiceState browser_choice;
  // The pointer shapes and the note's own window list are connections of their own: the note runs
  // on its own thread.
  std::unique_ptr<platform::PointerShapes> shapes;
  std::unique_ptr<AgentControl> control;
  std::unique_ptr<DesktopHands> hands;
};

AgentHands::AgentHands(shell::App& app) : panel_(app, "main", std::this_thread::get_id()) {}

// Defined here because destroying parts_ needs the full Parts type, which the header only
// declares.
AgentHands::~AgentHands() = default;

Result<DesktopHands*> AgentHands::hands() {
  std::lock_guard lock(mutex_);
  if (parts_) return parts_->hands.get();

  // A TRY below that fails drops this local and closes what it had opened; parts_ stays null, so
  // the next call starts afresh.
  auto parts = std::make_unique<Parts>();
  parts->desktop = TRY(platform::open_x11_desktop_windows());
  parts->input = TRY(platform::open_x11_input_injector());
  parts->grabber = TRY(platform::open_x11_screen_grabber());
  // Without XFixes the note beside the pointer tells alone.
  if (auto shapes = platform::open_x11_pointer_shapes()) parts->shapes = std::move(*shapes);
  parts->control = std::make_unique<AgentControl>(agent_flags(), *parts->desktop, parts->shapes.get(), [] {
    return std::make_unique<CursorNoteOverlay>(
        agent_flags(),
        []() -> std::unique_ptr<platform::NoteWindow> {
          // A refusal here or in the window list below becomes nullptr and is not reported as a
          // failure of hands().
          auto note = platform::open_x11_note_window(cursor_note_look());
          return note ? std::move(*note) : nullptr;
        },
        []() -> std::unique_ptr<platform::DesktopWindows> {
          auto desktop = platform::open_x11_desktop_windows();
          return desktop ? std::move(*desktop) : nullptr;
        });
  });

  OwnWindows own{static_cast<std::int64_t>(::getpid()), {}};
  if (auto panel_window = panel_.x11_window_id()) own.windows.push_back(*panel_window);
  parts->hands.reset(new DesktopHands{*parts->desktop, *parts->input, *parts->grabber, parts->programs, parts->browsers,
                                      parts->browser_choice, std::move(own)});
  // Only the pointer moves, not the Parts it owns, so what `control` and `hands` were given stays
  // at the same address.
  parts_ = std::move(parts);
  return parts_->hands.get();
}

AgentControl* AgentHands::control() {
  std::lock_guard lock(mutex_);
  return parts_ ? parts_->control.get() : nullptr;
}

void manage_agent_hands(shell::App& app) { app.manage(std::make_shared<AgentHands>(app)); }

std::shared_ptr<AgentHands> agent_hands_of(shell::App& app) { return app.try_state<AgentHands>(); }

}  // namespace dorv
