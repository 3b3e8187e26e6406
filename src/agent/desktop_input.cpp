#include "agent/desktop_input.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "agent/screen_signature.h"
#include "agent/task_limits.h"
#include "common/https_url.h"
#include "common/saturate.h"
#include "common/utf8.h"

namespace dorv {
namespace {

using platform::Delivery;
using platform::InputKey;
using platform::KeyDirection;
using platform::ScreenPoint;
using platform::WindowId;
using std::chrono::milliseconds;

constexpr double kMostSignatureDifference = 8.0;
constexpr std::uint64_t kShortestWait = 100, kLongestWait = 3000;
constexpr milliseconds kWaitSlice{50};

struct Shortcut {
  std::string_view text;
  std::array<InputKey, 3> keys;
  std::size_t count;
};
// The Windows key is Super.
constexpr std::array<Shortcut, 12> kShortcuts{{
    {"F5", {InputKey::F5}, 1},
    {"WIN", {InputKey::Super}, 1},
    {"CTRL+A", {InputKey::Control, InputKey::A}, 2},
    {"CTRL+S", {InputKey::Control, InputKey::S}, 2},
    {"CTRL+L", {InputKey::Control, InputKey::L}, 2},
    {"CTRL+T", {InputKey::Control, InputKey::T}, 2},
    {"CTRL+F", {InputKey::Control, InputKey::F}, 2},
    {"CTRL+Z", {InputKey::Control, InputKey::Z}, 2},
    {"ALT+LEFT", {InputKey::Alt, InputKey::Left}, 2},
    {"CTRL+ENTER", {InputKey::Control, InputKey::Return}, 2},
    {"SHIFT+ENTER", {InputKey::Shift, InputKey::Return}, 2},
    {"CTRL+SHIFT+S", {InputKey::Control, InputKey::Shift, InputKey::S}, 3},
}};

constexpr std::array<std::pair<std::string_view, InputKey>, 14> kNamedKeys{{
    {"Tab", InputKey::Tab},
    {"End", InputKey::End},
    {"Home", InputKey::Home},
    {"Enter", InputKey::Return},
    {"Space", InputKey::Space},
    {"Escape", InputKey::Escape},
    {"Delete", InputKey::Delete},
    {"PageUp", InputKey::PageUp},
    {"ArrowUp", InputKey::Up},
    {"PageDown", InputKey::PageDown},
    {"Backspace", InputKey::BackSpace},
    {"ArrowDown", InputKey::Down},
    {"ArrowLeft", InputKey::Left},
    {"ArrowRight", InputKey::Right},
}};

constexpr std::array<std::pair<std::string_view, platform::DesktopProgram>, 3> kApplications{{
    {"notepad", platform::DesktopProgram::TextEditor},
    {"explorer", platform::DesktopProgram::FileManager},
    {"calculator", platform::DesktopProgram::Calculator},
}};

constexpr std::array<InputKey, 2> kShiftEnter{InputKey::Shift, InputKey::Return};
constexpr std::array<InputKey, 2> kControlL{InputKey::Control, InputKey::L};

void pause_for(milliseconds duration) { std::this_thread::sleep_for(duration); }

constexpr milliseconds kTypingPace{3};

Status interrupted(const TaskGeneration& generation, const AgentFlags& flags) {
  return check_interrupted(*generation.counter, generation.start, flags);
}

// Input is flowing: the cursor note's watch leaves the pointer alone meanwhile.
class InputBusy {
 public:
  explicit InputBusy(AgentFlags& flags) : flags_(flags) { flags_.input_busy = true; }
  ~InputBusy() { flags_.input_busy = false; }
  InputBusy(const InputBusy&) = delete;
  InputBusy& operator=(const InputBusy&) = delete;

 private:
  AgentFlags& flags_;
};

// The agent's own Escape is down: the watch of the user's hands leaves Escape alone meanwhile. Does
// nothing for any other key.
class OwnEscape {
 public:
  OwnEscape(AgentFlags& flags, bool escape) : flags_(escape ? &flags : nullptr) {
    if (flags_ != nullptr) flags_->own_escape_seq.fetch_add(1);
  }
  ~OwnEscape() {
    if (flags_ != nullptr) flags_->own_escape_seq.fetch_add(1);
  }
  OwnEscape(const OwnEscape&) = delete;
  OwnEscape& operator=(const OwnEscape&) = delete;

 private:
  AgentFlags* flags_;
};

// The character that the platform types with the Escape key.
constexpr char32_t kEscapeCharacter = U'\x1B';

// Key codes lent to characters go back however typing ends.
class LentKeys {
 public:
  explicit LentKeys(platform::InputInjector& input) : input_(input) {}
  // Lends codes to the characters at the start that the keyboard lacks, all at once; how many
  // characters from the start are ready to type.
  Result<std::size_t> prepare(std::u32string_view characters) {
    const std::optional<std::size_t> ready = input_.prepare_characters(characters);
    if (!ready || *ready == 0) return failure(kKeyboardBlockedMessage);
    return *ready;
  }
  ~LentKeys() { input_.restore_keyboard(); }
  LentKeys(const LentKeys&) = delete;
  LentKeys& operator=(const LentKeys&) = delete;

 private:
  platform::InputInjector& input_;
};

// Types the characters a batch at a time: the keys a batch lacks are lent in one change of the
// keyboard, then its characters go in; the keyboard is given back however typing ends.
template <typename TypeOne>
Status type_in_batches(platform::InputInjector& input, std::u32string_view characters, TypeOne type_one) {
  LentKeys lent(input);
  for (std::size_t at = 0; at < characters.size();) {
    const std::size_t ready = TRY(lent.prepare(characters.substr(at)));
    for (const char32_t character : characters.substr(at, ready)) TRY(type_one(character));
    at += ready;
  }
  return {};
}

// Text is typed one code point at a time, each its own keysym (a character beyond the BMP too);
// ill-formed bytes type U+FFFD.
std::u32string characters_of(std::string_view text) {
  std::u32string characters;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    at += step.length;
    characters.push_back(step.code_point);
  }
  return characters;
}

bool is_window(platform::DesktopWindows& desktop, WindowId window) {
  return window != 0 && desktop.facts(window).has_value();
}

// The click's own window first (when it is not the program's), then the target and any prompt for a
// secret over it.
bool touches_sensitive_window(DesktopHands& hands, const Action& action, WindowId target, std::int32_t area_left,
                              std::int32_t area_top) {
  if (const auto* click = std::get_if<actions::Click>(&action)) {
    const ScreenPoint point{saturate_cast<std::int32_t>(std::int64_t{area_left} + click->x),
                            saturate_cast<std::int32_t>(std::int64_t{area_top} + click->y)};
    const WindowId under = window_at_point(hands.desktop, point);
    const auto facts = under != 0 ? hands.desktop.facts(under) : std::nullopt;
    const WindowId tested = facts && !hands.own.owns(under, facts->process_id) ? under : target;
    if (is_sensitive_window(hands.desktop, tested)) return true;
  }
  return is_sensitive_window(hands.desktop, target) ||
         (target != 0 && secret_prompt_above(hands.desktop, hands.own, target));
}

Status open_application(DesktopHands& hands, const TaskGeneration& generation, std::string_view name) {
  if (name == "chrome") {
    if (!hands.browser_choice.has_choice()) return failure(kNoBrowserChosenMessage);
    return hands.browsers.open_browser_choice(hands.browser_choice);
  }
  const std::optional<platform::DesktopProgram> program = application_program(name);
  if (!program) return failure(kUnsupportedApplicationMessage);
  const std::optional<std::string> entry = hands.programs.find(*program);
  if (!entry) return failure(kApplicationUnavailableMessage);
  TRY(interrupted(generation, hands.flags));
  if (!hands.programs.launch(*entry)) return failure(kApplicationNotStartedMessage);
  return {};
}

// Typed without pacing: an address is short and goes into the browser's address field.
Status type_address(DesktopHands& hands, const TaskGeneration& generation, WindowId target, std::string_view url) {
  if (!bring_window_to_front(hands.desktop, target)) return failure(kNotInFrontMessage);
  TRY(send_key_chord(hands.input, kControlL, generation, hands.flags));
  pause_for(milliseconds(120));
  TRY(type_in_batches(hands.input, characters_of(url), [&](char32_t character) -> Status {
    TRY(interrupted(generation, hands.flags));
    return send_character(hands.input, character, hands.flags);
  }));
  pause_for(milliseconds(60));
  TRY(interrupted(generation, hands.flags));
  return send_key_press(hands.input, InputKey::Return, hands.flags);
}

Status open_address(DesktopHands& hands, const TaskGeneration& generation, WindowId target, std::string_view url) {
  TRY(validate_https_url(url));
  if (hands.browser_choice.has_choice() || target == 0 || !is_browser_window(hands.desktop, target)) {
    return hands.browsers.open_url_with_browser_choice(hands.browser_choice, url);
  }
  return type_address(hands, generation, target, url);
}

Status wait_in_slices(DesktopHands& hands, const TaskGeneration& generation, std::uint64_t wait_ms) {
  const std::optional<std::uint64_t> slices = wait_slices(wait_ms);
  if (!slices) return failure(kInvalidWaitMessage);
  for (std::uint64_t slice = 0; slice < *slices; ++slice) {
    TRY(interrupted(generation, hands.flags));
    pause_for(kWaitSlice);
  }
  return {};
}

Status click_at(DesktopHands& hands, const TaskGeneration& generation, ScreenPoint point) {
  hands.flags.record_cursor(point.x, point.y);
  if (!hands.input.warp_pointer(point)) return failure(kMouseBlockedMessage);
  TRY(send_mouse_input(hands.input, MouseInput::Move));
  pause_for(milliseconds(60));
  TRY(interrupted(generation, hands.flags));
  TRY(send_mouse_input(hands.input, MouseInput::LeftDown));
  pause_for(milliseconds(35));
  TRY(send_mouse_input(hands.input, MouseInput::LeftUp));
  pause_for(milliseconds(30));
  remember_cursor_pos(hands.input, hands.flags);
  return {};
}

// A key the user holds while the agent types takes the desktop back, as a move of the mouse does:
// the same pause (an Escape the watch of the user's hands saw first keeps its own).
Status user_took_over(AgentFlags& flags, AgentInterrupt how) {
  AgentInterrupt none = AgentInterrupt::None;
  flags.interrupt.compare_exchange_strong(none, how);
  return pause_reason(flags);
}

// The stop shortcut's own keys are down, and its grab of the keyboard active, a moment before the
// stop reaches the task from the main loop: a held key or a grab first gives a stop on its way the
// time to arrive, so that the user's stop is said as the stop, not as a pause or a refusal. Nothing
// is sent meanwhile.
constexpr milliseconds kStopOnItsWay{1500};
constexpr milliseconds kStopLook{25};

Status unless_stopped(const TaskGeneration& generation, const AgentFlags& flags, auto otherwise) {
  for (milliseconds waited{0}; waited < kStopOnItsWay; waited += kStopLook) {
    if (Status stopped = interrupted(generation, flags); !stopped) return stopped;
    pause_for(kStopLook);
  }
  return otherwise();
}

// What became of keys sent into the target, as the step's end: another program's grab refuses as a
// sensitive window does, and a key the user holds pauses as a move of the mouse does.
Status delivered(const TaskGeneration& generation, AgentFlags& flags, Delivery delivery) {
  switch (delivery) {
    case Delivery::Sent: return {};
    case Delivery::FocusElsewhere: return failure(kFocusChangedMessage);
    case Delivery::KeyboardHeld:
      return unless_stopped(generation, flags, [] { return Status(failure(kSensitiveWindowMessage)); });
    case Delivery::UserKeys:
      return unless_stopped(generation, flags, [&] { return user_took_over(flags, AgentInterrupt::MouseMoved); });
    case Delivery::UserEscape: return user_took_over(flags, AgentInterrupt::EscapePressed);
    case Delivery::Refused: break;
  }
  return failure(kKeyboardBlockedMessage);
}

// Each character, and each line break's Shift+Enter, goes out on its own and only while the
// keyboard focus is still in the target, no other program holds the keyboard and the user holds
// no key, checked by the input itself with no gap in which another program could move the focus
// or take the keyboard. The window manager's active window is asked first, as it is what
// the user sees; it follows the focus with a delay, so it alone would let one character through.
Status type_text(DesktopHands& hands, const TaskGeneration& generation, WindowId target, std::string_view text) {
  return type_in_batches(hands.input, characters_of(text), [&](char32_t character) -> Status {
    TRY(interrupted(generation, hands.flags));
    if (hands.desktop.active_window() != target) return failure(kFocusChangedMessage);
    if (character == U'\r') return {};
    Delivery delivery = Delivery::Sent;
    if (character == U'\n') {
      delivery = hands.input.chord_into(target, kShiftEnter);
    } else {
      const OwnEscape own(hands.flags, character == kEscapeCharacter);
      delivery = hands.input.character_into(target, character);
    }
    TRY(delivered(generation, hands.flags, delivery));
    // The pace is per UTF-16 unit: a character beyond the BMP counts two.
    pause_for(kTypingPace * (character > 0xffff ? 2 : 1));
    return {};
  });
}

// A shortcut or a single key goes to the target as a character does: all of its keys or none, only
// while the focus is in the target, no other program holds the keyboard and the user holds no key.
Status keys_into(DesktopHands& hands, const TaskGeneration& generation, WindowId target,
                 std::span<const InputKey> keys) {
  TRY(interrupted(generation, hands.flags));
  const OwnEscape own(hands.flags, std::ranges::find(keys, InputKey::Escape) != keys.end());
  return delivered(generation, hands.flags, hands.input.chord_into(target, keys));
}

Status scroll_by(DesktopHands& hands, WindowId target, std::int32_t amount, std::int32_t area_left,
                 std::int32_t area_top) {
  const auto facts = hands.desktop.facts(target);
  const std::optional<ScreenPoint> pointer = hands.input.pointer_position();
  if (facts && facts->frame && pointer) {
    const platform::ScreenRect& frame = *facts->frame;
    const bool inside =
        frame.left < pointer->x && pointer->x < frame.right() && frame.top < pointer->y && pointer->y < frame.bottom();
    if (!inside) {
      const auto centre = [](std::int64_t low, std::int64_t high) {
        return static_cast<std::int32_t>((low + high) / 2);
      };
      const ScreenPoint middle{centre(std::max(frame.left, area_left), frame.right()),
                               centre(std::max(frame.top, area_top), frame.bottom())};
      hands.flags.record_cursor(middle.x, middle.y);
      hands.input.warp_pointer(middle);  // a refused move leaves the wheel where the pointer is
      pause_for(milliseconds(40));
    }
  }
  TRY(send_mouse_input(hands.input, MouseInput::Wheel, amount));
  remember_cursor_pos(hands.input, hands.flags);
  return {};
}

Status send_input(DesktopHands& hands, const Action& action, WindowId target, const TaskGeneration& generation,
                  std::int32_t area_left, std::int32_t area_top) {
  return std::visit(
      [&](const auto& variant) -> Status {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, actions::Savetext> || std::is_same_v<V, actions::Project>) {
          return failure(kNotDesktopInputMessage);
        } else if constexpr (std::is_same_v<V, actions::Openapp>) {
          return open_application(hands, generation, variant.app);
        } else if constexpr (std::is_same_v<V, actions::Openurl>) {
          return open_address(hands, generation, target, variant.url);
        } else if constexpr (std::is_same_v<V, actions::Hotkey>) {
          const auto keys = shortcut_keys(variant.key);
          if (!keys) return failure(kUnsupportedShortcutMessage);
          return keys_into(hands, generation, target, *keys);
        } else if constexpr (std::is_same_v<V, actions::Wait>) {
          return wait_in_slices(hands, generation, variant.milliseconds);
        } else if constexpr (std::is_same_v<V, actions::Click>) {
          return click_at(hands, generation,
                          {saturate_cast<std::int32_t>(std::int64_t{area_left} + variant.x),
                           saturate_cast<std::int32_t>(std::int64_t{area_top} + variant.y)});
        } else if constexpr (std::is_same_v<V, actions::Type>) {
          return type_text(hands, generation, target, variant.text);
        } else if constexpr (std::is_same_v<V, actions::Scroll>) {
          return scroll_by(hands, target, variant.amount, area_left, area_top);
        } else {
          static_assert(std::is_same_v<V, actions::Key>);
          const auto key = named_key(variant.key);
          if (!key) return failure(kUnsupportedKeyMessage);
          return keys_into(hands, generation, target, std::span(&*key, 1));
        }
      },
      action);
}

}  // namespace

std::optional<std::uint64_t> wait_slices(std::uint64_t wait_ms) {
  if (wait_ms < kShortestWait || wait_ms > kLongestWait) return std::nullopt;
  return (wait_ms + kWaitSlice.count() - 1) / kWaitSlice.count();
}

std::optional<std::vector<InputKey>> shortcut_keys(std::string_view shortcut) {
  for (const Shortcut& entry : kShortcuts) {
    if (entry.text == shortcut) return std::vector<InputKey>(entry.keys.begin(), entry.keys.begin() + entry.count);
  }
  return std::nullopt;
}

std::optional<InputKey> named_key(std::string_view name) {
  for (const auto& [text, key] : kNamedKeys) {
    if (text == name) return key;
  }
  return std::nullopt;
}

std::optional<platform::DesktopProgram> application_program(std::string_view name) {
  for (const auto& [text, program] : kApplications) {
    if (text == name) return program;
  }
  return std::nullopt;
}

WindowId window_at_point(platform::DesktopWindows& desktop, ScreenPoint point) {
  for (const WindowId window : desktop.stacking_top_down()) {
    const auto facts = desktop.facts(window);
    if (!facts || !facts->viewable || facts->minimised || facts->on_other_workspace || !facts->frame) continue;
    const platform::ScreenRect& frame = *facts->frame;
    if (frame.left <= point.x && point.x < frame.right() && frame.top <= point.y && point.y < frame.bottom()) {
      return window;
    }
  }
  return 0;
}

InputStatus check_and_perform(DesktopHands& hands, const TaskGeneration& generation, const PlannedScreen& planned,
                              const Action& action) {
  TRY(interrupted(generation, hands.flags));
  const ScreenCapture now = TRY([&] {
    const bool note_hidden = hands.note != nullptr && hands.note->hide().has_value();
    Result<ScreenCapture> capture =
        capture_screen(hands.grabber, 0, planned.area_left, planned.area_top, planned.area_width, planned.area_height);
    if (note_hidden) hands.note->show();
    return capture;
  }());
  if (signature_difference(planned.signature, now.signature) > kMostSignatureDifference) {
    return failure(InputRefusal::ScreenChanged, kScreenChangedMessage);
  }
  const CaptureArea area{planned.area_left, planned.area_top, planned.area_width, planned.area_height};
  const WindowId target = select_target_window(hands.desktop, hands.own, area);
  return perform_desktop_action(hands, action, target, generation, planned.area_left, planned.area_top);
}

Status perform_desktop_action(DesktopHands& hands, const Action& action, WindowId target,
                              const TaskGeneration& generation, std::int32_t area_left, std::int32_t area_top) {
  TRY(interrupted(generation, hands.flags));
  const ActionKind kind = action_kind(action);
  const bool needs_window = kind != ActionKind::Openapp && kind != ActionKind::Openurl && kind != ActionKind::Wait;
  if (needs_window && !is_window(hands.desktop, target)) {
    // A prompt for a secret alone on the screen is no target, and no window to bring here either.
    return failure(secret_prompt_above(hands.desktop, hands.own, 0) ? kSensitiveWindowMessage : kMainScreenMessage);
  }
  if (touches_sensitive_window(hands, action, target, area_left, area_top)) return failure(kSensitiveWindowMessage);
  if (kind == ActionKind::Hotkey || kind == ActionKind::Type || kind == ActionKind::Key) {
    if (!bring_window_to_front(hands.desktop, target)) return failure(kNotInFrontMessage);
  }
  TRY(interrupted(generation, hands.flags));
  InputBusy busy(hands.flags);
  return send_input(hands, action, target, generation, area_left, area_top);
}

Status send_key_press(platform::InputInjector& input, InputKey key, AgentFlags& flags) {
  const OwnEscape own(flags, key == InputKey::Escape);
  if (!input.key(key, KeyDirection::Down)) return failure(kKeyboardBlockedMessage);
  if (!input.key(key, KeyDirection::Up)) return failure(kKeyboardBlockedMessage);
  return {};
}

Status send_key_chord(platform::InputInjector& input, std::span<const InputKey> keys, const TaskGeneration& generation,
                      AgentFlags& flags) {
  const OwnEscape own(flags, std::ranges::find(keys, InputKey::Escape) != keys.end());
  std::vector<InputKey> down;
  Status result;
  for (const InputKey key : keys) {
    result = interrupted(generation, flags);
    if (!result) break;
    if (!input.key(key, KeyDirection::Down)) {
      result = failure(kKeyboardBlockedMessage);
      break;
    }
    down.push_back(key);
  }
  for (auto key = down.rbegin(); key != down.rend(); ++key) input.key(*key, KeyDirection::Up);
  return result;
}

Status send_mouse_input(platform::InputInjector& input, MouseInput kind, std::int32_t notches) {
  bool sent = false;
  switch (kind) {
    case MouseInput::Move: sent = input.nudge_pointer(); break;
    case MouseInput::LeftDown: sent = input.button(platform::PointerButton::Left, true); break;
    case MouseInput::LeftUp: sent = input.button(platform::PointerButton::Left, false); break;
    case MouseInput::Wheel: sent = input.wheel(notches); break;
  }
  if (!sent) return failure(kMouseBlockedMessage);
  return {};
}

Status send_character(platform::InputInjector& input, char32_t code_point, AgentFlags& flags) {
  const OwnEscape own(flags, code_point == kEscapeCharacter);
  if (!input.character(code_point)) return failure(kKeyboardBlockedMessage);
  return {};
}

void remember_cursor_pos(platform::InputInjector& input, AgentFlags& flags) {
  if (const std::optional<ScreenPoint> pointer = input.pointer_position()) flags.record_cursor(pointer->x, pointer->y);
}

}  // namespace dorv
