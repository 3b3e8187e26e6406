#pragma once
// The desktop agent's hands in the running program: the X11 window list, input, screen grabber,
// the desktop's programs, the browsers, the agent's pointer, and the panel reached on its own
// thread. Made once, when the program starts; the display connections open on the first desktop
// task and are reused by every later one.
#include <memory>
#include <mutex>

#include "agent/cursor_note.h"
#include "agent/desktop_input.h"
#include "app/shell_panel_window.h"
#include "common/result.h"

namespace dorv {

namespace shell {
class App;
}

class AgentHands {
 public:
  // Made on the window thread: the panel's calls from any other thread are posted to it.
  explicit AgentHands(shell::App& app);
  ~AgentHands();
  AgentHands(const AgentHands&) = delete;
  AgentHands& operator=(const AgentHands&) = delete;

  ShellPanelWindow& panel() { return panel_; }
  // The hands on the X display, opened on the first call; the display's refusal otherwise (a later
  // call tries again). The panel's window and this process are never a target. Safe from any
  // thread other than the window thread, which it may have to ask for the panel's window id.
  Result<DesktopHands*> hands();
  // The agent's pointer and cursor note; nullptr until hands() has succeeded.
  AgentControl* control();

 private:
  struct Parts;
  ShellPanelWindow panel_;
  std::mutex mutex_;
  std::unique_ptr<Parts> parts_;  // guarded by mutex_; once made, never replaced
};

// Makes the program's hands and keeps them in the app's state; called once by the set-up step.
void manage_agent_hands(shell::App& app);
// The program's hands; nullptr before the set-up step.
std::shared_ptr<AgentHands> agent_hands_of(shell::App& app);

}  // namespace dorv
