#pragma once
// The keys the desktop agent presses by name. The input implementation maps each to the key of
// the user's keyboard that carries it; callers never see a platform's key numbers.
#include <cstdint>
#include <string_view>

namespace dorv::platform {

enum class InputKey : std::uint8_t {
  Control,
  Shift,
  Alt,
  Super,  // the Windows key
  A,
  F,
  L,
  S,
  T,
  Z,
  F5,
  Return,
  Tab,
  Space,
  BackSpace,
  Delete,
  Escape,
  Home,
  End,
  PageUp,
  PageDown,
  Left,
  Right,
  Up,
  Down,
};

// The key's name, for logs and tests: "Control", "PageUp", "F5".
std::string_view input_key_name(InputKey key);

}  // namespace dorv::platform
