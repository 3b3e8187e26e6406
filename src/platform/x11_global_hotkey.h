#pragma once
// A system-wide keyboard shortcut on X11: a passive key grab on the root window, watched by a
// thread with its own connection to the X server. Xlib stays out of this header: it defines macros
// such as `Status` and `None` that would clash with ours.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dorv::platform {

enum class HotkeyState { Pressed, Released };

// The physical key for a key name, as an XKB key name ("Q" → "AD01"): letters A–Z (either case) and
// digits 0–9 at their positions on the standard layout. Nothing for names it does not know.
std::optional<std::string> xkb_key_name(std::string_view key);

struct HotkeyModifiers {
  bool control = false, alt = false, shift = false, super = false;
  friend bool operator==(const HotkeyModifiers&, const HotkeyModifiers&) = default;
};

class X11GlobalHotkey {
 public:
  // Opens its own connection to the X display (nullptr: $DISPLAY) and a thread reading its events.
  static Result<std::unique_ptr<X11GlobalHotkey>> open(const char* display_name = nullptr);
  // Ungrabs everything, stops the thread and closes the connection. Returns promptly whether or not
  // any event ever came. Must not run on the hotkey's own thread (that is, not from a callback).
  ~X11GlobalHotkey();
  X11GlobalHotkey(const X11GlobalHotkey&) = delete;
  X11GlobalHotkey& operator=(const X11GlobalHotkey&) = delete;

  // Grabs modifiers+key on the root window for every lock-key variant (none, CapsLock, NumLock,
  // both). The key is named by its XKB key name ("AD01"), so the physical key is meant whatever the
  // layout. When another client already holds any variant, the variants that did succeed are
  // released again and this fails with a message. Grabbing a combination that this object already
  // holds replaces its callback.
  // `callback` runs on the hotkey's own thread for every press (including key repeat, without fake
  // releases in between) and for the release of a grabbed combination. It must not block for long:
  // while it runs no other event is read.
  // Safe to call from any thread, including from within a callback.
  Status grab(HotkeyModifiers modifiers, std::string_view xkb_name, std::function<void(HotkeyState)> callback);
  bool is_grabbed(HotkeyModifiers modifiers, std::string_view xkb_name) const;

 private:
  struct Impl;
  explicit X11GlobalHotkey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorv::platform
