#include "support/x11_keys.h"

#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dorv::test {

bool press_text_keys(_XDisplay* display, std::string_view text) {
  struct Key {
    KeyCode code;
    bool shifted;
  };
  std::vector<Key> keys;
  for (const char c : text) {
    const auto keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return false;
    keys.push_back({code, XkbKeycodeToKeysym(display, code, 0, 0) != keysym});
  }
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (const Key& key : keys) {
    if (key.shifted) XTestFakeKeyEvent(display, shift, True, 0);
    XTestFakeKeyEvent(display, key.code, True, 0);
    XTestFakeKeyEvent(display, key.code, False, 0);
    if (key.shifted) XTestFakeKeyEvent(display, shift, False, 0);
  }
  return true;
}

}  // namespace dorv::test
