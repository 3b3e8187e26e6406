#pragma once
// What the desktop's accessibility bus (AT-SPI over D-Bus) says about the keyboard focus: whether
// it rests on a password text, the role toolkits give an entry that hides what is typed.
#include <chrono>
#include <cstdint>

namespace dorv::platform {

// True when an application of the process (of any process when 0) on the accessibility bus has a
// focused object whose role is password text. False when there is no such object, and also when
// the bus is not running or does not answer within `bound` per call: the bus is asked, never
// started. An application that answers no Collection query (Qt's) is walked from its root instead,
// its objects on the screen only, a few hundred at the most and within `bound` as a whole.
// Blocks; safe from any thread.
bool focus_is_password_text(std::int64_t process_id, std::chrono::milliseconds bound = std::chrono::milliseconds(500));

}  // namespace dorv::platform
