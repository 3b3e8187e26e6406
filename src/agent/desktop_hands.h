#pragma once
// What the desktop agent's input reaches and is checked against: the desktop's windows, the input
// device, the screen, the desktop's programs and the browsers, and the windows it must never touch.
#include "agent/agent_flags.h"
#include "agent/own_window.h"
#include "agent/target_window.h"
#include "platform/desktop_programs.h"
#include "platform/desktop_windows.h"
#include "platform/input_injector.h"
#include "platform/screen_grabber.h"
#include "workbench/browser_launch.h"

namespace dorv {

struct DesktopHands {
  platform::DesktopWindows& desktop;
  platform::InputInjector& input;
  platform::ScreenGrabber& grabber;
  platform::DesktopPrograms& programs;
  const BrowserLauncher& browsers;
  BrowserChoiceState& browser_choice;
  OwnWindows own;             // the program's own windows, never a target
  OwnWindow* note = nullptr;  // the cursor note, kept off the screen while it is captured again
  AgentFlags& flags = agent_flags();
};

}  // namespace dorv
