#pragma once
// A person's keyboard on the session's X display, through XTest.
#include <string_view>

struct _XDisplay;  // Xlib's Display; its header's macros stay out of the tests that include this

namespace dorv::test {

// Presses and releases the key of every character of `text` in turn, with nothing in between
// (Shift held where the keyboard has the character on its second level); the caller flushes. False,
// with nothing sent, when the keyboard has no key for one of them.
bool press_text_keys(_XDisplay* display, std::string_view text);

}  // namespace dorv::test
