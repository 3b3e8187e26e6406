#pragma once
// Carrying out one checked desktop action as synthetic mouse and keyboard input: first make sure
// the screen still looks as it did when the step was planned, that the user has not taken the mouse
// back and that the window is not one where input would be dangerous; then send the input, checking
// for a stop or the user's hand before every key, character and wait slice.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/action.h"
#include "agent/agent_flags.h"
#include "agent/desktop_hands.h"
#include "agent/screen_capture.h"
#include "common/kinded_result.h"
#include "common/result.h"
#include "platform/desktop_programs.h"
#include "platform/input_injector.h"

namespace dorv {

inline constexpr const char* kScreenChangedMessage =
    "The screen changed while I was planning, so I looked again instead of acting.";

// Why a checked action was not carried out, where the loop acts on the reason: the screen changed
// since the step was planned (kScreenChangedMessage; the loop looks again), or any other failure,
// whose message ends the step.
enum class InputRefusal { Other, ScreenChanged };
using InputStatus = KindedResult<void, InputRefusal>;
inline constexpr const char* kMainScreenMessage =
    "MAINSCREEN: I am looking at the screen Dorv is on, and I do not see that window large enough there. Put the "
    "browser on the same screen as Dorv, make it large, and tell me to continue.";
inline constexpr const char* kSensitiveWindowMessage =
    "This window requires manual control. Terminal, security and credential input are not enabled.";
inline constexpr const char* kNotInFrontMessage =
    "PAUSED: Windows did not let me bring that window to the front. Click once on the window you want, then say "
    "continue.";
inline constexpr const char* kNotDesktopInputMessage = "Project actions cannot be sent as desktop input.";
inline constexpr const char* kUnsupportedApplicationMessage = "Unsupported application";
// The program for that job is not installed on this desktop.
inline constexpr const char* kApplicationUnavailableMessage = "Windows directory unavailable";
inline constexpr const char* kApplicationNotStartedMessage = "Could not open application";
// "chrome" opens the browser the task chose; a task that chose none has no browser to open, and
// saying so keeps the loop from reporting an input that never happened.
inline constexpr const char* kNoBrowserChosenMessage = "No browser was chosen for this task, so I did not open one.";
inline constexpr const char* kUnsupportedShortcutMessage = "Unsupported shortcut";
inline constexpr const char* kInvalidWaitMessage = "Invalid wait";
inline constexpr const char* kMouseBlockedMessage = "Windows blocked mouse input.";
inline constexpr const char* kKeyboardBlockedMessage = "Windows blocked keyboard input.";
inline constexpr const char* kFocusChangedMessage = "Focus changed while typing; remaining input stopped.";
inline constexpr const char* kUnsupportedKeyMessage = "Unsupported key";

// The task's generation as a blocking job holds it: its own reference to the runtime's counter and
// the value the task started with.
struct TaskGeneration {
  std::shared_ptr<const std::atomic<std::uint64_t>> counter;
  std::uint64_t start = 0;
};

// The area and signature of the capture a step was planned on.
struct PlannedScreen {
  std::int32_t area_left = 0, area_top = 0;
  std::uint32_t area_width = 0, area_height = 0;
  std::vector<std::uint8_t> signature;
  static PlannedScreen of(const ScreenCapture& capture) {
    return {capture.area_left, capture.area_top, capture.area_width, capture.area_height, capture.signature};
  }
};

// How many 50 ms slices a `wait` sleeps, each after a check for a stop or a pause; nothing outside
// 100..3000 ms.
std::optional<std::uint64_t> wait_slices(std::uint64_t wait_ms);
// The keys of a `hotkey` shortcut, in the order they go down; nothing for a shortcut not listed.
std::optional<std::vector<platform::InputKey>> shortcut_keys(std::string_view shortcut);
// The key of a `key` action; nothing for a name not listed.
std::optional<platform::InputKey> named_key(std::string_view name);
// The desktop's program for an `openapp` name other than "chrome"; nothing for a name not listed.
std::optional<platform::DesktopProgram> application_program(std::string_view name);

// The topmost window the point lies on, as the window manager stacks them; 0 when none.
platform::WindowId window_at_point(platform::DesktopWindows& desktop, platform::ScreenPoint point);

// The blocking input step: stop and interference, the screen against the planning signature, the
// target window, then perform_desktop_action.
InputStatus check_and_perform(DesktopHands& hands, const TaskGeneration& generation, const PlannedScreen& planned,
                              const Action& action);

// Performs the action on `target` (0: none); click points are offsets from (area_left, area_top).
Status perform_desktop_action(DesktopHands& hands, const Action& action, platform::WindowId target,
                              const TaskGeneration& generation, std::int32_t area_left, std::int32_t area_top);

// The input wrappers: each fails with the blocked-input sentence when the server refuses. An
// Escape the agent sends itself is marked in `flags` while it is down, so that the watch of the
// user's hands does not take it for the user's.
Status send_key_press(platform::InputInjector& input, platform::InputKey key, AgentFlags& flags = agent_flags());
// Presses the keys in order, checking for a stop or a pause before each; whatever went down is
// released in reverse order, also after a stop, a pause or a refusal.
Status send_key_chord(platform::InputInjector& input, std::span<const platform::InputKey> keys,
                      const TaskGeneration& generation, AgentFlags& flags = agent_flags());
enum class MouseInput { Move, LeftDown, LeftUp, Wheel };
// `notches` is used by Wheel only.
Status send_mouse_input(platform::InputInjector& input, MouseInput kind, std::int32_t notches = 0);
Status send_character(platform::InputInjector& input, char32_t code_point, AgentFlags& flags = agent_flags());
// Notes where the pointer is now as the agent's own point, when it can be read.
void remember_cursor_pos(platform::InputInjector& input, AgentFlags& flags = agent_flags());

}  // namespace dorv
