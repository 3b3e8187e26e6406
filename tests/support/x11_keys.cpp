/*
 * Types on the X server by finding, for each character or symbol wanted, a key that produces it in
 * the active layout, and then faking that key with XTest. Text is first decoded to code points;
 * symbols skip that step. Both ways share one search and one sender, and the search must succeed
 * for the whole input before the first event is made. The layout functions decide which group that
 * search reads.
 */
#include "support/x11_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dorv::test {
namespace {

// The code points of UTF-8 text; an invalid sequence is U+FFFD, which no key types.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; a stray continuation byte gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xe  ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    // A bad lead byte or a sequence cut off by the end costs one byte, and decoding resumes at the
    // next.
    if (length == 0 || i + length > text.size()) {
      points.push_back(0xfffd);
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits. For C3 A9 the length is 2, the mask 0x1f leaves 3, and
    // the next byte adds 0x29: (3 << 6) | 0x29 is U+00E9.
    char32_t point = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    points.push_back(point);
    i += length;
  }
  return points;
}

struct Key {
  KeyCode code;
  bool shifted;
};

// The key and level of the keyboard's current layout whose symbol `matches`.
template <class Matches>
bool find_keys(_XDisplay* display, std::size_t count, Matches matches, std::vector<Key>& keys) {
  XkbStateRec state{};
  // The group in force now is what the lookups below use, so a layout change between this and the
  // key events would type other characters.
  XkbGetState(display, XkbUseCoreKbd, &state);
  int first = 0;
  int last = 0;
  XDisplayKeycodes(display, &first, &last);
  for (std::size_t i = 0; i < count; ++i) {
    bool found = false;
    for (int code = first; code <= last && !found; ++code) {
      // Level 0 is the plain key and level 1 the key with Shift. The lowest matching keycode wins,
      // and on it the plain level.
      for (int level = 0; level < 2 && !found; ++level) {
        KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), state.group, level);
        // A key of one group (the space bar) types the same in every layout.
        if (keysym == NoSymbol && state.group > 0)
          keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, level);
        if (keysym != NoSymbol && matches(i, keysym)) {
          keys.push_back({static_cast<KeyCode>(code), level == 1});
          found = true;
        }
      }
    }
    if (!found) return false;
  }
  return true;
}

// The pace goes on the first event of each key only. With 50 ms, "aB" waits 50 before a, then 50
// before Shift, and B follows Shift at once.
void press(_XDisplay* display, const std::vector<Key>& keys, unsigned long pace_ms = 0) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (const Key& key : keys) {
    if (key.shifted) XTestFakeKeyEvent(display, shift, True, pace_ms);
    XTestFakeKeyEvent(display, key.code, True, key.shifted ? 0 : pace_ms);
    XTestFakeKeyEvent(display, key.code, False, 0);
    if (key.shifted) XTestFakeKeyEvent(display, shift, False, 0);
  }
}

}  // namespace

bool press_text_keys(_XDisplay* display, std::string_view text, unsigned long pace_ms) {
  const std::vector<char32_t> points = code_points(text);
  std::vector<Key> keys;
  const auto types = [&points](std::size_t i, KeySym keysym) {
    // A symbol that stands for no character converts to 0, so dead keys and modifiers do not match
    // ordinary text.
    return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)) == points[i];
  };
  if (!find_keys(display, points.size(), types, keys)) return false;
  press(display, keys, pace_ms);
  return true;
}

bool press_keysyms(_XDisplay* display, const std::vector<unsigned long>& keysyms) {
  std::vector<Key> keys;
  // Compares the symbols themselves, which also finds keys that type no character.
  const auto is = [&keysyms](std::size_t i, KeySym keysym) { return keysym == keysyms[i]; };
  if (!find_keys(display, keysyms.size(), is, keys)) return false;
  press(display, keys);
  return true;
}

bool use_keyboard_layouts(const std::string& layouts, const std::string& variants) {
  // setxkbmap compiles the layouts and loads them into the server of $DISPLAY.
  std::string command = "setxkbmap -layout '" + layouts + "'";
  if (!variants.empty()) command += " -variant '" + variants + "'";
  return std::system(command.c_str()) == 0;
}

bool choose_keyboard_layout(_XDisplay* display, int group) {
  if (!XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group))) return false;
  // XkbLockGroup only queues its request; after the sync the server has handled it, so keys sent
  // next, even from another connection, meet the new group.
  XSync(display, False);
  return true;
}

}  // namespace dorv::test
