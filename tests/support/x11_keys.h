#pragma once
// A person's keyboard on the session's X display, through XTest.
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;  // Xlib's Display; its header's macros stay out of the tests that include this

namespace dorv::test {

// Presses and releases the key of every character of `text` (UTF-8) in turn, with nothing in
// between, as the keyboard's current layout has them (Shift held where the character is on its
// second level); the caller flushes. With `pace_ms`, the server waits that long before each key, as a
// person's pace between keys. False, with nothing sent, when the layout has no key for one of them.
bool press_text_keys(_XDisplay* display, std::string_view text, unsigned long pace_ms = 0);
// The same for keys named by their symbols (a dead key, say), as the current layout has them.
bool press_keysyms(_XDisplay* display, const std::vector<unsigned long>& keysyms);

// The keyboard's layouts for the rest of the session, as setxkbmap names them ("us,ir"), and the
// one of them that is in use (0 for the first). False when the server refused them.
bool use_keyboard_layouts(const std::string& layouts, const std::string& variants = "");
bool choose_keyboard_layout(_XDisplay* display, int group);

}  // namespace dorv::test
