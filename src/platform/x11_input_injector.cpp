// Input through the XTest extension: the server takes the events as if a device had sent them, so
// every program sees them the way it sees a person's. Characters the keyboard lacks are typed by
// lending a spare key code the character's keysym for a moment. Text goes in with Caps Lock
// unlocked for the moment, since the Lock modifier turns the letters of both the keyboard's own keys
// and lent ones into their other case.
#include "platform/input_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11_error_trap.h"

#undef Status

namespace dorv::platform {

Keysym keysym_for_character(char32_t code_point) {
  if (code_point < 0x20) return 0xff00 | code_point;  // XK_BackSpace, XK_Tab, XK_Return...
  if (code_point == 0x7f) return XK_Delete;
  if (code_point < 0x100) return code_point;
  return 0x01000000 | code_point;
}

namespace {

KeySym keysym_of(InputKey key) {
  switch (key) {
    case InputKey::Control: return XK_Control_L;
    case InputKey::Shift: return XK_Shift_L;
    case InputKey::Alt: return XK_Alt_L;
    case InputKey::Super: return XK_Super_L;
    case InputKey::A: return XK_a;
    case InputKey::F: return XK_f;
    case InputKey::L: return XK_l;
    case InputKey::S: return XK_s;
    case InputKey::T: return XK_t;
    case InputKey::Z: return XK_z;
    case InputKey::F5: return XK_F5;
    case InputKey::Return: return XK_Return;
    case InputKey::Tab: return XK_Tab;
    case InputKey::Space: return XK_space;
    case InputKey::BackSpace: return XK_BackSpace;
    case InputKey::Delete: return XK_Delete;
    case InputKey::Escape: return XK_Escape;
    case InputKey::Home: return XK_Home;
    case InputKey::End: return XK_End;
    case InputKey::PageUp: return XK_Prior;
    case InputKey::PageDown: return XK_Next;
    case InputKey::Left: return XK_Left;
    case InputKey::Right: return XK_Right;
    case InputKey::Up: return XK_Up;
    case InputKey::Down: return XK_Down;
  }
  return NoSymbol;
}

// The display held for this client alone: the server handles no other program's request (a focus
// change among them) until the hold ends. Held only for a focus check and a few key events, never
// across a wait, and always under an error trap taken first: another thread of this program may
// be waiting for the server inside a trap of its own, and must finish before the hold begins.
class HeldDisplay {
 public:
  explicit HeldDisplay(Display* display) : display_(display) { XGrabServer(display_); }
  ~HeldDisplay() {
    XUngrabServer(display_);
    XSync(display_, False);
  }
  HeldDisplay(const HeldDisplay&) = delete;
  HeldDisplay& operator=(const HeldDisplay&) = delete;

 private:
  Display* display_;
};

// The keys that give one character: its key code, with Shift held around it when the character
// sits on the key's second level.
struct Stroke {
  KeyCode code = 0;
  std::optional<KeyCode> shift;
};

// Programs read a key's keysym when they handle its event, after MappingNotify told them of the
// loan: the loan stands this long before the key goes down, and this long after the last key
// before it is given back.
constexpr auto kMappingSettles = std::chrono::milliseconds(20);
constexpr auto kReadBeforeRestore = std::chrono::milliseconds(60);
// Spare key codes lent in turn, so that one program still reading the previous character's key is
// not handed the next character instead.
constexpr std::size_t kMostLentCodes = 64;
constexpr unsigned kWheelAway = 4, kWheelToward = 5;

struct Loan {
  KeyCode code = 0;
  KeySym keysym = NoSymbol;  // NoSymbol: not lent yet
};

class X11InputInjector final : public InputInjector {
 public:
  explicit X11InputInjector(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    xkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor) != 0;
    read_keyboard();
    // Key codes that carry no keysym at all are free to lend; the highest ones go first, away from
    // the keys a keyboard really has.
    for (int code = max_code_; code >= min_code_ && spare_.size() < kMostLentCodes; --code) {
      if (carries_nothing(static_cast<KeyCode>(code))) spare_.push_back({static_cast<KeyCode>(code), NoSymbol});
    }
    // A keyboard without a free code lends its highest one, whose own keysyms come back afterwards.
    if (spare_.empty()) spare_.push_back({static_cast<KeyCode>(max_code_), NoSymbol});
    originals_.resize(spare_.size());
    for (std::size_t i = 0; i < spare_.size(); ++i) originals_[i] = syms_of(spare_[i].code);
  }
  ~X11InputInjector() override {
    restore_keyboard();
    XCloseDisplay(display_);
  }

  bool warp_pointer(ScreenPoint point) override {
    std::lock_guard lock(mutex_);
    ErrorTrap trap(display_);
    XWarpPointer(display_, 0, root_, 0, 0, 0, 0, point.x, point.y);
    return trap.sync() == 0;
  }

  bool nudge_pointer() override {
    std::lock_guard lock(mutex_);
    ErrorTrap trap(display_);
    const bool sent = XTestFakeRelativeMotionEvent(display_, 0, 0, CurrentTime) != 0;
    return trap.sync() == 0 && sent;
  }

  bool button(PointerButton button, bool down) override {
    std::lock_guard lock(mutex_);
    return fake_button(static_cast<unsigned>(button), down);
  }

  bool wheel(std::int32_t notches) override {
    std::lock_guard lock(mutex_);
    const unsigned button = notches > 0 ? kWheelAway : kWheelToward;
    const std::int64_t count = notches > 0 ? std::int64_t{notches} : -std::int64_t{notches};
    for (std::int64_t i = 0; i < count; ++i) {
      if (!fake_button(button, true) || !fake_button(button, false)) return false;
    }
    return true;
  }

  std::optional<ScreenPoint> pointer_position() override {
    std::lock_guard lock(mutex_);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &x, &y, &mask)) return std::nullopt;
    return ScreenPoint{root_x, root_y};
  }

  bool key(InputKey key, KeyDirection direction) override {
    std::lock_guard lock(mutex_);
    refresh_if_stale();
    const std::optional<KeyCode> code = code_carrying(keysym_of(key));
    return code && fake_key(*code, direction == KeyDirection::Down);
  }

  bool character(char32_t code_point) override {
    std::lock_guard lock(mutex_);
    return type_character(0, code_point) == Delivery::Sent;
  }

  Delivery character_into(WindowId window, char32_t code_point) override {
    std::lock_guard lock(mutex_);
    return type_character(window, code_point);
  }

  Delivery chord_into(WindowId window, std::span<const InputKey> keys) override {
    std::lock_guard lock(mutex_);
    refresh_if_stale();
    std::vector<KeyCode> codes;
    for (const InputKey key : keys) {
      const std::optional<KeyCode> code = code_carrying(keysym_of(key));
      if (!code) return Delivery::Refused;
      codes.push_back(*code);
    }
    ErrorTrap trap(display_);
    const HeldDisplay held(display_);
    if (!focus_inside(window)) return Delivery::FocusElsewhere;
    std::size_t down = 0;
    bool sent = true;
    for (; down < codes.size() && sent; ++down) sent = send_key(codes[down], true);
    if (!sent) --down;  // the refused key is not down
    while (down > 0) send_key(codes[--down], false);
    return trap.sync() == 0 && sent ? Delivery::Sent : Delivery::Refused;
  }

  bool prepare_characters(std::u32string_view text) override {
    std::lock_guard lock(mutex_);
    refresh_if_stale();
    if (!unlock_caps()) return false;
    bool changed = false;
    ErrorTrap trap(display_);
    for (const char32_t code_point : text) {
      const KeySym keysym = keysym_for_character(code_point);
      if (is_lent(keysym) || code_carrying_character(keysym)) continue;
      Loan* free = nullptr;
      for (Loan& loan : spare_) {
        if (loan.keysym == NoSymbol) {
          free = &loan;
          break;
        }
      }
      if (free == nullptr) break;  // the rest is lent one at a time as it is typed
      change_mapping(free->code, keysym);
      free->keysym = keysym;
      changed = true;
    }
    if (trap.sync() != 0) return false;
    if (changed) std::this_thread::sleep_for(kMappingSettles);
    return true;
  }

  void restore_keyboard() override {
    std::lock_guard lock(mutex_);
    give_back_loans();
    relock_caps();
  }

 private:
  void give_back_loans() {
    bool any = false;
    for (const Loan& loan : spare_) any = any || loan.keysym != NoSymbol;
    if (!any) return;
    std::this_thread::sleep_for(kReadBeforeRestore);
    ErrorTrap trap(display_);
    for (std::size_t i = 0; i < spare_.size(); ++i) {
      if (spare_[i].keysym == NoSymbol) continue;
      XChangeKeyboardMapping(display_, spare_[i].code, per_code_, originals_[i].data(), 1);
      spare_[i].keysym = NoSymbol;
    }
    trap.sync();
    stale_ = true;
  }

  // A key event carries the modifier state of its moment, so the lock can come back as soon as the
  // last key is sent. Only Lock is touched: Num Lock and the others stay as the user has them.
  bool unlock_caps() {
    if (!xkb_ || caps_unlocked_) return true;  // without XKB the lock cannot be set from here
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return false;
    if ((state.locked_mods & LockMask) == 0) return true;
    ErrorTrap trap(display_);
    const bool sent = XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0) != 0;
    if (trap.sync() != 0 || !sent) return false;
    caps_unlocked_ = true;
    return true;
  }
  void relock_caps() {
    if (!caps_unlocked_) return;
    ErrorTrap trap(display_);
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    trap.sync();
    caps_unlocked_ = false;
  }

  void read_keyboard() {
    const int count = max_code_ - min_code_ + 1;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), count, &per_code_);
    mapping_.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(per_code_));
    XFree(syms);
    stale_ = false;
  }
  // The layout may have changed since the last loan was given back: read it from the server again,
  // never from Xlib's cache, which learns of changes only from events this connection never reads.
  void refresh_if_stale() {
    if (stale_) read_keyboard();
  }

  std::vector<KeySym> syms_of(KeyCode code) const {
    const auto first = mapping_.begin() + (code - min_code_) * per_code_;
    return {first, first + per_code_};
  }
  bool carries_nothing(KeyCode code) const {
    for (KeySym sym : syms_of(code)) {
      if (sym != NoSymbol) return false;
    }
    return true;
  }
  // The first key code whose first group has the keysym at that level (0 plain, 1 with Shift).
  std::optional<KeyCode> code_at_level(KeySym keysym, int level) const {
    if (level >= per_code_) return std::nullopt;
    for (int code = min_code_; code <= max_code_; ++code) {
      if (mapping_[static_cast<std::size_t>((code - min_code_) * per_code_ + level)] == keysym) {
        return static_cast<KeyCode>(code);
      }
    }
    return std::nullopt;
  }
  std::optional<KeyCode> code_carrying(KeySym keysym) const {
    for (int level = 0; level < per_code_; ++level) {
      if (const std::optional<KeyCode> code = code_at_level(keysym, level)) return code;
    }
    return std::nullopt;
  }

  bool is_lent(KeySym keysym) const {
    for (const Loan& loan : spare_) {
      if (loan.keysym == keysym) return true;
    }
    return false;
  }
  // Whether the keyboard types the keysym itself, plainly or with Shift.
  bool code_carrying_character(KeySym keysym) const {
    return code_at_level(keysym, 0).has_value() || code_at_level(keysym, 1).has_value();
  }
  void change_mapping(KeyCode code, KeySym keysym) {
    std::vector<KeySym> lent(static_cast<std::size_t>(per_code_), keysym);
    XChangeKeyboardMapping(display_, code, per_code_, lent.data(), 1);
  }

  // Types one character; with a window, only while the focus is inside it (window 0: wherever the
  // focus is). A loan the character needs is made first, outside the hold: programs must be able
  // to read the changed keyboard before its key goes down.
  Delivery type_character(WindowId window, char32_t code_point) {
    refresh_if_stale();
    if (!unlock_caps()) return Delivery::Refused;
    const std::optional<Stroke> stroke = stroke_for(keysym_for_character(code_point));
    if (!stroke) return Delivery::Refused;
    ErrorTrap trap(display_);
    std::optional<HeldDisplay> held;
    if (window != 0) {
      held.emplace(display_);
      if (!focus_inside(window)) return Delivery::FocusElsewhere;
    }
    bool sent = !stroke->shift || send_key(*stroke->shift, true);
    sent = sent && send_key(stroke->code, true) && send_key(stroke->code, false);
    if (stroke->shift) sent = send_key(*stroke->shift, false) && sent;
    return trap.sync() == 0 && sent ? Delivery::Sent : Delivery::Refused;
  }

  std::optional<Stroke> stroke_for(KeySym keysym) {
    for (const Loan& loan : spare_) {
      if (loan.keysym == keysym) return Stroke{loan.code, std::nullopt};
    }
    if (const std::optional<KeyCode> code = code_at_level(keysym, 0)) return Stroke{*code, std::nullopt};
    if (const std::optional<KeyCode> code = code_at_level(keysym, 1)) {
      const std::optional<KeyCode> shift = code_carrying(XK_Shift_L);
      if (!shift) return std::nullopt;
      return Stroke{*code, shift};
    }
    const std::optional<KeyCode> lent = lend(keysym);
    if (!lent) return std::nullopt;
    return Stroke{*lent, std::nullopt};
  }

  // Whether the keyboard focus is in the window's top-level window (the window manager's frame
  // around it, the window itself or one inside it). With the focus following the pointer, the
  // window under the pointer has it.
  bool focus_inside(WindowId window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == PointerRoot) {
      Window root = 0, child = 0;
      int root_x = 0, root_y = 0, x = 0, y = 0;
      unsigned mask = 0;
      if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &x, &y, &mask)) return false;
      focus = child;
    }
    if (focus == 0) return false;
    const std::optional<Window> focus_top = top_level_of(focus);
    return focus_top && focus_top == top_level_of(static_cast<Window>(window));
  }

  // The child of the root window that holds the window; nothing when it is gone.
  std::optional<Window> top_level_of(Window window) {
    while (window != root_) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return std::nullopt;
      if (children != nullptr) XFree(children);
      if (parent == root_ || parent == 0) return window;
      window = parent;
    }
    return window;
  }

  std::optional<KeyCode> lend(KeySym keysym) {
    // A free code if there is one; else the codes in turn, the one lent longest ago first.
    Loan* chosen = nullptr;
    for (Loan& loan : spare_) {
      if (loan.keysym == NoSymbol) {
        chosen = &loan;
        break;
      }
    }
    if (chosen == nullptr) {
      chosen = &spare_[next_loan_];
      next_loan_ = (next_loan_ + 1) % spare_.size();
    }
    Loan& loan = *chosen;
    if (loan.keysym != NoSymbol) std::this_thread::sleep_for(kReadBeforeRestore);  // its last key may be unread
    {
      ErrorTrap trap(display_);
      change_mapping(loan.code, keysym);
      if (trap.sync() != 0) return std::nullopt;
    }
    loan.keysym = keysym;
    std::this_thread::sleep_for(kMappingSettles);
    return loan.code;
  }

  // One key event, under the caller's error trap.
  bool send_key(KeyCode code, bool down) {
    return XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0;
  }
  bool fake_key(KeyCode code, bool down) {
    ErrorTrap trap(display_);
    const bool sent = send_key(code, down);
    return trap.sync() == 0 && sent;
  }
  bool fake_button(unsigned button, bool down) {
    ErrorTrap trap(display_);
    const bool sent = XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime) != 0;
    return trap.sync() == 0 && sent;
  }

  std::mutex mutex_;
  Display* display_;
  Window root_;
  int min_code_ = 8, max_code_ = 255, per_code_ = 1;
  std::vector<KeySym> mapping_;  // per_code_ keysyms per key code, from min_code_
  bool stale_ = false;
  bool xkb_ = false;
  bool caps_unlocked_ = false;  // the user's Caps Lock, unlocked while text is typed
  std::vector<Loan> spare_;
  std::vector<std::vector<KeySym>> originals_;  // what each spare code carried before any loan
  std::size_t next_loan_ = 0;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_x11_input_injector(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return failure("Input injection unavailable");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return failure("Input injection unavailable");
  }
  return std::unique_ptr<InputInjector>(new X11InputInjector(display));
}

}  // namespace dorv::platform
