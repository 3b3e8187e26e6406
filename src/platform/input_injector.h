#pragma once
// Synthetic mouse and keyboard input for the whole desktop, as a person's hands would give it.
// Xlib stays out of this header.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"
#include "platform/desktop_windows.h"
#include "platform/input_key.h"

namespace dorv::platform {

// A key by its X keysym (<X11/keysymdef.h>): XK_Return is 0xff0d, XK_a is 0x61.
using Keysym = std::uint32_t;

enum class PointerButton : std::uint8_t { Left = 1 };

enum class KeyDirection : std::uint8_t { Down, Up };

// What became of keys meant for one window only.
enum class Delivery : std::uint8_t {
  Sent,
  Refused,         // no key carries it, or the server refused
  FocusElsewhere,  // the keyboard focus was not in the window: nothing was sent
  KeyboardHeld,    // another program holds the keyboard (a prompt's grab): nothing was sent
  UserKeys,        // a key the agent did not press is down (the user's): nothing was sent
  UserEscape,      // the user holds Escape, the stop a person reaches for: nothing was sent
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Puts the pointer at a desktop point; false when the server refused.
  virtual bool warp_pointer(ScreenPoint point) = 0;
  // A motion event that does not move the pointer, for programs that only notice motion.
  virtual bool nudge_pointer() = 0;
  virtual bool button(PointerButton button, bool down) = 0;
  // Wheel notches at the pointer; positive turns the wheel away from the user (scrolls up).
  virtual bool wheel(std::int32_t notches) = 0;
  // Nothing when it cannot be read.
  virtual std::optional<ScreenPoint> pointer_position() = 0;
  // The key, down or up; false when no key of the keyboard carries it or the server refused.
  virtual bool key(InputKey key, KeyDirection direction) = 0;
  // Presses and releases whatever gives this one character (with Shift where the keyboard has it on
  // its second level). A character the keyboard lacks is lent a spare key code for the moment; the
  // loan lasts until restore_keyboard, and so does an unlocked Caps Lock: the user's Caps Lock is
  // unlocked before the first character so that the text arrives in its own case.
  virtual bool character(char32_t code_point) = 0;
  // character(), and a chord (the keys down in order, then up in reverse), sent only while the
  // keyboard focus is inside `window`'s top-level window, no other program holds the keyboard and
  // no key is down that the agent did not press. These are checked and the keys sent with the
  // display held for this client alone, so no other program can move the focus or take the
  // keyboard between the check and the keys: either all of them reach the window or none is sent.
  virtual Delivery character_into(WindowId window, char32_t code_point) = 0;
  virtual Delivery chord_into(WindowId window, std::span<const InputKey> keys) = 0;
  // Makes the characters at the start of `text` ready to type: spare key codes are lent, all in one
  // change of the keyboard, to the characters the keyboard lacks, as many as there are codes free
  // (never lent, or whose last key is old enough for programs to have read it; codes lent for an
  // earlier batch and needed again stay). Waits only when no code is free yet. Answers how many
  // characters from the start can now be typed without another change; nothing when the server
  // refused. Unlocks Caps Lock as character() does. Optional: character() lends what was not
  // prepared, one at a time.
  virtual std::optional<std::size_t> prepare_characters(std::u32string_view text) = 0;
  // Gives every lent key code its own keysyms back, once programs have read the keys typed with
  // them, and locks Caps Lock again if typing unlocked it. Safe to call when nothing was lent.
  virtual void restore_keyboard() = 0;
};

// The one keysym for a character: Latin-1 as itself, the ASCII controls as X's function keys
// (Tab, BackSpace, Return...), everything else as the Unicode keysym 0x01000000 + code point.
Keysym keysym_for_character(char32_t code_point);

// The X11 implementation through the XTest extension, on a connection of its own. Safe from any
// thread; calls are serialised. Fails with "Input injection unavailable" when the display cannot be
// opened or has no XTest (nullptr: $DISPLAY).
Result<std::unique_ptr<InputInjector>> open_x11_input_injector(const char* display_name = nullptr);

}  // namespace dorv::platform
