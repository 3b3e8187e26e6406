/*
 * Maps each enumerator to a string literal through one switch, so a returned view stays valid for
 * the whole run and nothing is allocated.
 */
#include "platform/input_key.h"

namespace dorv::platform {

std::string_view input_key_name(InputKey key) {
  switch (key) {
    case InputKey::Control: return "Control";
    case InputKey::Shift: return "Shift";
    case InputKey::Alt: return "Alt";
    case InputKey::Super: return "Super";
    case InputKey::A: return "A";
    case InputKey::F: return "F";
    case InputKey::L: return "L";
    case InputKey::S: return "S";
    case InputKey::T: return "T";
    case InputKey::Z: return "Z";
    case InputKey::F5: return "F5";
    case InputKey::Return: return "Return";
    case InputKey::Tab: return "Tab";
    case InputKey::Space: return "Space";
    case InputKey::BackSpace: return "BackSpace";
    case InputKey::Delete: return "Delete";
    case InputKey::Escape: return "Escape";
    case InputKey::Home: return "Home";
    case InputKey::End: return "End";
    case InputKey::PageUp: return "PageUp";
    case InputKey::PageDown: return "PageDown";
    case InputKey::Left: return "Left";
    case InputKey::Right: return "Right";
    case InputKey::Up: return "Up";
    case InputKey::Down: return "Down";
  }
  // The switch has no default, so a compiler's switch warning can point out an enumerator added
  // without a name; only a value outside the enum, such as static_cast<InputKey>(200), gets here.
  return "?";
}

}  // namespace dorv::platform
