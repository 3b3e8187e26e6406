// Input through the XTest extension: the server takes the events as if a device had sent them, so
// every program sees them the way it sees a person's. Characters the keyboard lacks are typed by
// lending spare key codes their keysyms for a moment: a text's characters in batches, each batch
// one XKB map change over the spare codes (one request and one notice to every client, where the
// core request would take one per run of neighbouring codes), each key keeping or getting back its
// own XKB key types. A code is lent again as soon as its last key is old enough to have been read,
// so paced text never waits for a code. Text goes in with Caps Lock
// unlocked for the moment, since the Lock modifier turns the letters of both the keyboard's own keys
// and lent ones into their other case.
#include "platform/input_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11_error_trap.h"
#include "platform/x11_top_level.h"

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
// change or a grab among them) until the hold ends. Held only for the checks before keys (the
// focus, the keyboard's grab, the keys down) and a few key events, never across a wait, and always
// under an error trap taken first: another thread of this program may be waiting for the server
// inside a trap of its own, and must finish before the hold begins.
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

// A program reads a key's keysym when it handles the key's event, which may come after this
// program has sent more: a lent code is given another keysym (or its own back) only this long after
// the last key typed with it.
constexpr auto kReadBeforeRestore = std::chrono::milliseconds(60);
// The server tells every client of a keyboard change at once; ours hears of it within this bound.
constexpr auto kMappingNoticeBound = std::chrono::milliseconds(100);
constexpr unsigned kWheelAway = 4, kWheelToward = 5;

using Clock = std::chrono::steady_clock;

struct Loan {
  KeyCode code = 0;
  KeySym keysym = NoSymbol;   // NoSymbol: not lent yet
  Clock::time_point typed{};  // when the last key typed with the loan went down
};

// One key's XKB symbols as the server describes them: the key type of each group, the number of
// groups (with the out-of-range rule), the widest type's level count, and the keysyms.
struct XkbKey {
  std::array<unsigned char, XkbNumKbdGroups> types{};
  unsigned char group_info = 0;
  unsigned char width = 0;
  std::vector<KeySym> syms;

  static XkbKey of(XkbDescPtr keyboard, KeyCode code) {
    const XkbSymMapRec& map = keyboard->map->key_sym_map[code];
    XkbKey key;
    std::copy(std::begin(map.kt_index), std::end(map.kt_index), key.types.begin());
    key.group_info = map.group_info;
    key.width = map.width;
    const KeySym* first = XkbKeySymsPtr(keyboard, code);
    key.syms.assign(first, first + XkbKeyNumSyms(keyboard, code));
    return key;
  }
  // A lent key: one group of one level, whatever modifiers are down.
  static XkbKey lent(KeySym keysym) {
    XkbKey key;
    key.types.fill(XkbOneLevelIndex);
    key.group_info = static_cast<unsigned char>(XkbSetNumGroups(0, 1));
    key.width = 1;
    key.syms = {keysym};
    return key;
  }
  // Writes the key into the keyboard description; false when it could not grow.
  bool write(XkbDescPtr keyboard, KeyCode code) const {
    KeySym* first = XkbResizeKeySyms(keyboard, code, static_cast<int>(syms.size()));
    if (first == nullptr) return false;
    std::copy(syms.begin(), syms.end(), first);
    XkbSymMapRec& map = keyboard->map->key_sym_map[code];
    std::copy(types.begin(), types.end(), std::begin(map.kt_index));
    map.group_info = group_info;
    map.width = width;
    return true;
  }
};

class X11InputInjector final : public InputInjector {
 public:
  explicit X11InputInjector(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    xkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor) != 0;
    // A client that speaks XKB hears of keyboard changes through XKB's own notice, not the core one.
    if (xkb_) {
      xkb_event_ = event;
      XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    read_keyboard();
    // Every key code that carries no keysym at all is free to lend, in ascending order, so that
    // neighbours in the list are neighbours on the keyboard and one request changes them all.
    for (int code = min_code_; code <= max_code_; ++code) {
      if (carries_nothing(static_cast<KeyCode>(code))) spare_.push_back({static_cast<KeyCode>(code), NoSymbol});
    }
    // A keyboard without a free code lends its highest one, whose own keysyms come back afterwards.
    if (spare_.empty()) spare_.push_back({static_cast<KeyCode>(max_code_), NoSymbol});
    originals_.resize(spare_.size());
    for (std::size_t i = 0; i < spare_.size(); ++i) originals_[i] = syms_of(spare_[i].code);
    if (xkb_) keyboard_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (keyboard_ != nullptr) {
      for (const Loan& loan : spare_) xkb_originals_.push_back(XkbKey::of(keyboard_, loan.code));
    }
  }
  ~X11InputInjector() override {
    restore_keyboard();
    if (keyboard_ != nullptr) XkbFreeKeyboard(keyboard_, 0, True);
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
    if (const Delivery clear = clear_to_send(window); clear != Delivery::Sent) return clear;
    std::size_t down = 0;
    bool sent = true;
    for (; down < codes.size() && sent; ++down) sent = send_key(codes[down], true);
    if (!sent) --down;  // the refused key is not down
    while (down > 0) send_key(codes[--down], false);
    return trap.sync() == 0 && sent ? Delivery::Sent : Delivery::Refused;
  }

  std::optional<std::size_t> prepare_characters(std::u32string_view text) override {
    std::lock_guard lock(mutex_);
    refresh_if_stale();
    if (!unlock_caps()) return std::nullopt;
    for (;;) {
      const Batch batch = plan_batch(text, Clock::now());
      if (batch.ready > 0 || text.empty()) {
        if (!lend_to(batch.targets, batch.keysyms)) return std::nullopt;
        return batch.ready;
      }
      // Every code is still to be read for its last key: wait for the oldest.
      std::this_thread::sleep_until(batch.next_free);
    }
  }

  void restore_keyboard() override {
    std::lock_guard lock(mutex_);
    give_back_loans();
    relock_caps();
  }

 private:
  void give_back_loans() {
    bool any = false;
    Clock::time_point youngest{};
    for (const Loan& loan : spare_) {
      if (loan.keysym == NoSymbol) continue;
      any = true;
      youngest = std::max(youngest, loan.typed);
    }
    if (!any) return;
    std::this_thread::sleep_until(youngest + kReadBeforeRestore);
    for (Loan& loan : spare_) loan.keysym = NoSymbol;
    ErrorTrap trap(display_);
    write_spare_codes();
    trap.sync();
    stale_ = true;
  }

  // The characters from the start of a text that can be typed after one change of the keyboard,
  // and the loans that change makes.
  struct Batch {
    std::size_t ready = 0;
    std::vector<std::size_t> targets;  // indexes into spare_
    std::vector<KeySym> keysyms;       // what each target is lent
    Clock::time_point next_free{};     // when a code becomes free again, if none is free now
  };

  // A code may take another keysym once its last key is old enough to have been read. Of the codes
  // free, the one taken is the one whose keysym the text needs again latest (a code never lent
  // first), so a text that uses a few dozen characters over and over keeps them lent; a code whose
  // keysym the batch types keeps it.
  Batch plan_batch(std::u32string_view text, Clock::time_point now) const {
    constexpr std::size_t kLookAhead = 1024;  // characters searched for a keysym's next use
    const auto next_use = [&](KeySym keysym, std::size_t from) {
      const std::size_t end = std::min(text.size(), from + kLookAhead);
      for (std::size_t i = from; i < end; ++i) {
        if (keysym_for_character(text[i]) == keysym) return i;
      }
      return text.size() + kLookAhead;  // not needed again as far as the text is read
    };
    Batch batch;
    std::vector<bool> taken(spare_.size(), false);  // kept for the batch or lent anew
    for (; batch.ready < text.size(); ++batch.ready) {
      const KeySym keysym = keysym_for_character(text[batch.ready]);
      if (code_carrying_character(keysym) ||
          std::find(batch.keysyms.begin(), batch.keysyms.end(), keysym) != batch.keysyms.end()) {
        continue;
      }
      const auto lent =
          std::find_if(spare_.begin(), spare_.end(), [&](const Loan& loan) { return loan.keysym == keysym; });
      if (lent != spare_.end()) {
        const auto index = static_cast<std::size_t>(lent - spare_.begin());
        if (!taken[index]) {
          taken[index] = true;
          continue;
        }
        break;  // its code already went to another keysym of this batch
      }
      std::optional<std::size_t> chosen;
      std::size_t chosen_use = 0;
      Clock::time_point soonest = Clock::time_point::max();
      for (std::size_t i = 0; i < spare_.size(); ++i) {
        if (taken[i]) continue;
        const Loan& loan = spare_[i];
        if (loan.keysym != NoSymbol && now < loan.typed + kReadBeforeRestore) {
          soonest = std::min(soonest, loan.typed + kReadBeforeRestore);
          continue;
        }
        const std::size_t use =
            loan.keysym == NoSymbol ? std::numeric_limits<std::size_t>::max() : next_use(loan.keysym, batch.ready);
        if (!chosen || use > chosen_use) {
          chosen = i;
          chosen_use = use;
        }
      }
      if (!chosen) {
        if (batch.ready == 0) batch.next_free = soonest;
        break;
      }
      taken[*chosen] = true;
      batch.targets.push_back(*chosen);
      batch.keysyms.push_back(keysym);
    }
    return batch;
  }

  // Lends each target its keysym in one change of the keyboard; returns once the server has made it
  // and told the clients.
  bool lend_to(const std::vector<std::size_t>& targets, const std::vector<KeySym>& keysyms) {
    if (targets.empty()) return true;
    std::vector<KeySym> before(targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
      before[k] = spare_[targets[k]].keysym;
      spare_[targets[k]].keysym = keysyms[k];
    }
    if (apply_spare_codes()) return true;
    for (std::size_t k = 0; k < targets.size(); ++k) spare_[targets[k]].keysym = before[k];
    return false;
  }

  // Writes what every spare code carries now (its loan, or its own keysyms) under the caller's
  // error trap: with XKB in one request over the span of the spare codes (the keys between them
  // sent as the server has them now), otherwise one core request per run of neighbouring codes.
  void write_spare_codes() {
    if (keyboard_ != nullptr && write_spare_keys()) return;
    write_spare_core_codes();
  }

  bool write_spare_keys() {
    const KeyCode low = spare_.front().code, high = spare_.back().code;
    const auto span = static_cast<unsigned>(high - low + 1);
    // The keys between the spare codes go out as the server has them now, in case another program
    // changed the layout since this one read it.
    if (XkbGetUpdatedMap(display_, XkbKeySymsMask, keyboard_) != Success) return false;
    for (std::size_t i = 0; i < spare_.size(); ++i) {
      const XkbKey key = spare_[i].keysym == NoSymbol ? xkb_originals_[i] : XkbKey::lent(spare_[i].keysym);
      if (!key.write(keyboard_, spare_[i].code)) return false;
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = low;
    changes.num_key_syms = static_cast<unsigned char>(span);
    return XkbChangeMap(display_, keyboard_, &changes) != 0;
  }

  void write_spare_core_codes() {
    for (std::size_t start = 0; start < spare_.size();) {
      std::size_t end = start + 1;
      while (end < spare_.size() && spare_[end].code == spare_[end - 1].code + 1) ++end;
      std::vector<KeySym> syms;
      syms.reserve((end - start) * static_cast<std::size_t>(per_code_));
      for (std::size_t i = start; i < end; ++i) {
        if (spare_[i].keysym == NoSymbol)
          syms.insert(syms.end(), originals_[i].begin(), originals_[i].end());
        else
          syms.insert(syms.end(), static_cast<std::size_t>(per_code_), spare_[i].keysym);
      }
      XChangeKeyboardMapping(display_, spare_[start].code, per_code_, syms.data(), static_cast<int>(end - start));
      start = end;
    }
  }

  // Changes the keyboard to the loans and waits, without a fixed pause, until the server has done it
  // (a round trip) and has told the clients (its notice reaches this connection too). A key sent
  // after that reaches every program after the notice of the change.
  bool apply_spare_codes() {
    ErrorTrap trap(display_);
    discard_mapping_notices();
    write_spare_codes();
    if (trap.sync() != 0) return false;
    await_mapping_notice();
    return true;
  }

  static Bool is_mapping_notice(Display*, XEvent* event, XPointer injector) {
    const int xkb_event = reinterpret_cast<X11InputInjector*>(injector)->xkb_event_;
    if (event->type == MappingNotify) return True;
    return xkb_event >= 0 && event->type == xkb_event &&
           reinterpret_cast<XkbAnyEvent*>(event)->xkb_type == XkbMapNotify;
  }
  bool take_mapping_notice() {
    XEvent event;
    return XCheckIfEvent(display_, &event, &X11InputInjector::is_mapping_notice, reinterpret_cast<XPointer>(this));
  }
  void discard_mapping_notices() {
    while (take_mapping_notice()) {
    }
  }

  void await_mapping_notice() {
    const auto deadline = std::chrono::steady_clock::now() + kMappingNoticeBound;
    while (!take_mapping_notice()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      if (poll(&connection, 1, static_cast<int>(left.count()) + 1) > 0) XEventsQueued(display_, QueuedAfterReading);
    }
    discard_mapping_notices();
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
    if (!stale_) return;
    read_keyboard();
    if (keyboard_ != nullptr) XkbGetUpdatedMap(display_, XkbKeyTypesMask, keyboard_);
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

  // Whether the keyboard types the keysym itself, plainly or with Shift.
  bool code_carrying_character(KeySym keysym) const {
    return code_at_level(keysym, 0).has_value() || code_at_level(keysym, 1).has_value();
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
      if (const Delivery clear = clear_to_send(window); clear != Delivery::Sent) return clear;
    }
    bool sent = !stroke->shift || send_key(*stroke->shift, true);
    sent = sent && send_key(stroke->code, true) && send_key(stroke->code, false);
    if (stroke->shift) sent = send_key(*stroke->shift, false) && sent;
    for (Loan& loan : spare_) {
      if (loan.code == stroke->code) loan.typed = Clock::now();
    }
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

  // Whether keys sent now reach the window and only as the agent's own, checked with the display
  // held: no key is down that the agent did not press (the user's hand on the keyboard, which
  // would turn the characters into shortcuts), no other program holds the keyboard, and the focus
  // is inside the window.
  Delivery clear_to_send(WindowId window) {
    if (const std::optional<Delivery> user = user_keys_down()) return *user;
    if (keyboard_held_elsewhere()) return Delivery::KeyboardHeld;
    return focus_inside(window) ? Delivery::Sent : Delivery::FocusElsewhere;
  }

  // Between the agent's characters and chords none of its own keys is down (each is released
  // before the next goes in), so any key down, or a modifier latched for the next key, is the
  // user's.
  // Escape is told apart: it is the user's stop, and its pause says so even where the watch of the
  // user's hands has not yet seen it.
  std::optional<Delivery> user_keys_down() {
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    if (std::ranges::any_of(keys, [](char bits) { return bits != 0; })) {
      const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
      const bool escape_down = escape != 0 && (keys[escape / 8] & (1 << (escape % 8))) != 0;
      return escape_down ? Delivery::UserEscape : Delivery::UserKeys;
    }
    XkbStateRec state{};
    if (xkb_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success && state.latched_mods != 0) {
      return Delivery::UserKeys;
    }
    return std::nullopt;
  }

  // A program that grabbed the keyboard (a prompt for a passphrase does, to be typed into alone)
  // gets every key, wherever the focus is; X has no request that tells of another client's grab, so
  // a grab of this program's own answers: it fails while another client holds one. It is released
  // at once, before any key, and is on the root window: the focused program sees its focus go to
  // an ancestor and come back (one focus-out and one focus-in, besides one of detail "pointer"
  // that toolkits pass over), where a grab on the focus window itself would show it two of each.
  // On X11 this stands for a secure desktop: where a prompt has taken the keyboard, nothing is
  // typed.
  bool keyboard_held_elsewhere() {
    const int answer = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (answer == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    return answer == AlreadyGrabbed || answer == GrabFrozen;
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
    const std::optional<Window> focus_top = top_level_of(display_, root_, focus);
    return focus_top && focus_top == top_level_of(display_, root_, static_cast<Window>(window));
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
    if (loan.keysym != NoSymbol)
      std::this_thread::sleep_until(loan.typed + kReadBeforeRestore);  // its last key may be unread
    loan.keysym = keysym;
    if (!apply_spare_codes()) {
      loan.keysym = NoSymbol;
      return std::nullopt;
    }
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
  int xkb_event_ = -1;          // the XKB extension's event code, when the server has it
  bool caps_unlocked_ = false;  // the user's Caps Lock, unlocked while text is typed
  std::vector<Loan> spare_;
  std::vector<std::vector<KeySym>> originals_;  // what each spare code carried before any loan
  XkbDescPtr keyboard_ = nullptr;               // the server's key types and keysyms, when it has XKB
  std::vector<XkbKey> xkb_originals_;           // each spare code's XKB symbols before any loan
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
