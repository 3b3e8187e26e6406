// Threading: once open() has returned, only the reader thread touches the hotkey's Display (see
// X11EventThread). So grab() does not call Xlib itself: it queues the work for the reader thread
// and wakes it.
#include "platform/x11_global_hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/x11_error_trap.h"
#include "platform/x11_event_thread.h"

// Xlib's `Status` macro would otherwise replace dorv::Status below.
#undef Status

namespace dorv::platform {
namespace {

struct KeyPosition {
  char key;
  const char* xkb_name;
};

// Key names of the standard (pc105/evdev) layout positions: digits row AE, then rows AD, AC, AB.
constexpr std::array<KeyPosition, 36> kKeyPositions{{
    {'1', "AE01"}, {'2', "AE02"}, {'3', "AE03"}, {'4', "AE04"}, {'5', "AE05"}, {'6', "AE06"},
    {'7', "AE07"}, {'8', "AE08"}, {'9', "AE09"}, {'0', "AE10"}, {'Q', "AD01"}, {'W', "AD02"},
    {'E', "AD03"}, {'R', "AD04"}, {'T', "AD05"}, {'Y', "AD06"}, {'U', "AD07"}, {'I', "AD08"},
    {'O', "AD09"}, {'P', "AD10"}, {'A', "AC01"}, {'S', "AC02"}, {'D', "AC03"}, {'F', "AC04"},
    {'G', "AC05"}, {'H', "AC06"}, {'J', "AC07"}, {'K', "AC08"}, {'L', "AC09"}, {'Z', "AB01"},
    {'X', "AB02"}, {'C', "AB03"}, {'V', "AB04"}, {'B', "AB05"}, {'N', "AB06"}, {'M', "AB07"},
}};

const KeyPosition* position_of_xkb_name(std::string_view xkb_name) {
  auto found = std::ranges::find(kKeyPositions, xkb_name, &KeyPosition::xkb_name);
  return found == kKeyPositions.end() ? nullptr : &*found;
}

// The eight core modifier bits of a key event's state (the rest are pointer buttons).
constexpr unsigned kModifierBits =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

unsigned x_modifier_mask(HotkeyModifiers modifiers) {
  return (modifiers.control ? ControlMask : 0u) | (modifiers.alt ? Mod1Mask : 0u) | (modifiers.shift ? ShiftMask : 0u) |
         (modifiers.super ? Mod4Mask : 0u);
}

// "Ctrl+Alt+Q", for messages.
std::string combination_label(HotkeyModifiers modifiers, std::string_view xkb_name) {
  std::string label;
  if (modifiers.control) label += "Ctrl+";
  if (modifiers.alt) label += "Alt+";
  if (modifiers.shift) label += "Shift+";
  if (modifiers.super) label += "Super+";
  const KeyPosition* position = position_of_xkb_name(xkb_name);
  label += position ? std::string(1, position->key) : std::string(xkb_name);
  return label;
}

// The key code of the key with this XKB name (or alias) on the server's keyboard, or 0. Without XKB
// key names, the key that types the position's character on the current layout stands in.
KeyCode keycode_of_xkb_name(Display* display, std::string_view xkb_name) {
  auto name_view = [](const char* name) { return std::string_view(name, strnlen(name, XkbKeyNameLength)); };
  KeyCode found = 0;
  if (XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd)) {
    if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success && keyboard->names != nullptr &&
        keyboard->names->keys != nullptr) {
      const XkbNamesRec& names = *keyboard->names;
      std::string_view real_name = xkb_name;
      for (int i = 0; names.key_aliases != nullptr && i < names.num_key_aliases; ++i) {
        if (name_view(names.key_aliases[i].alias) == xkb_name) {
          real_name = name_view(names.key_aliases[i].real);
        }
      }
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        if (name_view(names.keys[code].name) == real_name) {
          found = static_cast<KeyCode>(code);
          break;
        }
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
  }
  if (found != 0) return found;

  const KeyPosition* position = position_of_xkb_name(xkb_name);
  if (position == nullptr) return 0;
  const char keysym_name[2] = {ascii_lower(position->key), '\0'};
  const KeySym keysym = XStringToKeysym(keysym_name);
  return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

// The modifier bit that the Num_Lock key sets on this server (often Mod2, but not fixed), or 0.
unsigned numlock_mask_of(Display* display) {
  const KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
  if (numlock == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == numlock) {
        mask = 1u << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

struct X11GlobalHotkey::Impl {
  struct Grab {
    HotkeyModifiers modifiers;
    std::string xkb_name;
    unsigned mask = 0;
    KeyCode keycode = 0;
    std::function<void(HotkeyState)> callback;
    bool pressed = false;  // a press was delivered and its release not yet
  };
  struct Request {
    std::function<Status()> work;
    std::promise<Status> done;
  };

  std::unique_ptr<X11EventThread> reader;
  Display* display = nullptr;
  Window root = 0;
  unsigned numlock_mask = 0;

  std::mutex requests_mutex;
  std::deque<Request> requests;  // guarded by requests_mutex
  bool accepting = true;         // guarded by requests_mutex; false once the reader has finished

  mutable std::mutex grabs_mutex;
  std::vector<Grab> grabs;  // guarded by grabs_mutex; changed only on the reader thread

  // The thread uses the members here: it ends before any of them goes.
  ~Impl() {
    if (reader) reader->stop();
  }

  bool connection_lost() const { return reader->connection_lost(); }

  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> variants{0u, static_cast<unsigned>(LockMask)};
    if (numlock_mask != 0 && numlock_mask != LockMask) {
      variants.push_back(numlock_mask);
      variants.push_back(numlock_mask | LockMask);
    }
    return variants;
  }

  // Runs `work` on the reader thread and answers its result.
  Status call_on_reader(std::function<Status()> work) {
    if (reader->on_thread()) return work();
    std::future<Status> result;
    {
      std::lock_guard lock(requests_mutex);
      if (!accepting) return failure("The global shortcut service has stopped");
      requests.push_back(Request{std::move(work), {}});
      result = requests.back().done.get_future();
    }
    reader->wake();
    return result.get();
  }

  void run_requests() {
    std::deque<Request> batch;
    {
      std::lock_guard lock(requests_mutex);
      batch.swap(requests);
    }
    for (Request& request : batch) {
      // A request that throws must neither end this thread nor leave its caller waiting, and what
      // it threw is no text for the user.
      Status answer;
      try {
        answer = request.work();
      } catch (...) {
        answer = failure("The global shortcut could not be registered");
      }
      request.done.set_value(std::move(answer));
    }
  }

  void shut_down() {
    std::deque<Request> left;
    {
      std::lock_guard lock(requests_mutex);
      accepting = false;
      left.swap(requests);
    }
    for (Request& request : left) {
      request.done.set_value(failure("The global shortcut service has stopped"));
    }
    std::lock_guard lock(grabs_mutex);
    if (!connection_lost()) {
      ErrorTrap trap(display);
      for (const Grab& grab : grabs) {
        for (unsigned locks : lock_variants()) {
          XUngrabKey(display, grab.keycode, grab.mask | locks, root);
        }
      }
      trap.sync();
    }
    grabs.clear();
  }

  void dispatch(XEvent& event) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const XKeyEvent& key = event.xkey;
    const unsigned held = key.state & kModifierBits & ~(LockMask | numlock_mask);

    std::function<void(HotkeyState)> callback;
    HotkeyState state = HotkeyState::Pressed;
    {
      std::lock_guard lock(grabs_mutex);
      for (Grab& grab : grabs) {
        if (grab.keycode != key.keycode) continue;
        if (event.type == KeyPress && grab.mask == held) {
          grab.pressed = true;
          callback = grab.callback;
          state = HotkeyState::Pressed;
          break;
        }
        // A release belongs to the press before it whatever is still held: the modifiers may well
        // have been let go first.
        if (event.type == KeyRelease && grab.pressed) {
          grab.pressed = false;
          callback = grab.callback;
          state = HotkeyState::Released;
          break;
        }
      }
    }
    if (!callback) return;
    try {
      callback(state);
    } catch (...) {
      // A throwing callback must not end the reader thread, and with it the process.
    }
  }

  // Grabs mask+keycode with every lock variant, or none of them: answers the X error that refused a
  // variant, after releasing those granted before it (0: all granted).
  int grab_every_variant(KeyCode keycode, unsigned mask) {
    ErrorTrap trap(display);
    std::vector<unsigned> granted;
    for (unsigned locks : lock_variants()) {
      XGrabKey(display, keycode, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
      if (const int refusal = trap.sync(); refusal != 0) {
        for (unsigned done : granted) XUngrabKey(display, keycode, mask | done, root);
        trap.sync();
        return refusal;
      }
      granted.push_back(locks);
    }
    return 0;
  }

  Status grab_now(HotkeyModifiers modifiers, const std::string& xkb_name, std::function<void(HotkeyState)> callback) {
    const std::string label = combination_label(modifiers, xkb_name);
    {
      std::lock_guard lock(grabs_mutex);
      auto held = std::ranges::find_if(
          grabs, [&](const Grab& grab) { return grab.modifiers == modifiers && grab.xkb_name == xkb_name; });
      if (held != grabs.end()) {
        held->callback = std::move(callback);
        return {};
      }
    }

    auto refused = [&](std::string_view reason) { return failure(fmt::format("{} {}", label, reason)); };
    KeyCode keycode = 0;
    {
      ErrorTrap trap(display);
      keycode = keycode_of_xkb_name(display, xkb_name);
      trap.sync();
    }
    if (connection_lost()) return refused("cannot be registered: the X display is gone");
    if (keycode == 0) return refused("cannot be registered: the keyboard has no such key");

    const unsigned mask = x_modifier_mask(modifiers);
    const int refusal = grab_every_variant(keycode, mask);
    if (connection_lost()) return refused("cannot be registered: the X display is gone");
    if (refusal == BadAccess) return refused("is already in use by another program");
    if (refusal != 0) return refused(fmt::format("cannot be registered (X error {})", refusal));

    std::lock_guard lock(grabs_mutex);
    grabs.push_back(Grab{modifiers, xkb_name, mask, keycode, std::move(callback)});
    return {};
  }
};

std::optional<std::string> xkb_key_name(std::string_view key) {
  if (key.size() != 1) return std::nullopt;
  const char upper = ascii_upper(key.front());
  auto found = std::ranges::find(kKeyPositions, upper, &KeyPosition::key);
  if (found == kKeyPositions.end()) return std::nullopt;
  return std::string(found->xkb_name);
}

Result<std::unique_ptr<X11GlobalHotkey>> X11GlobalHotkey::open(const char* display_name) {
  auto impl = std::make_unique<Impl>();
  impl->reader = TRY(X11EventThread::open(display_name));
  impl->display = impl->reader->display();
  impl->root = DefaultRootWindow(impl->display);
  {
    ErrorTrap trap(impl->display);
    // Holding the key then gives repeated presses without a fake release before each.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &detectable);
    impl->numlock_mask = numlock_mask_of(impl->display);
    trap.sync();
  }

  Impl* state = impl.get();
  X11EventThread::Handlers handlers;
  handlers.event = [state](XEvent& event) { state->dispatch(event); };
  // The queued grabs run after each round's events; events that their replies bring along are read
  // in the next round.
  handlers.round = [state] { state->run_requests(); };
  handlers.finish = [state] { state->shut_down(); };
  TRY(impl->reader->start(std::move(handlers), {"Cannot watch the X display for the global shortcut",
                                                "Cannot start the global shortcut thread"}));
  return std::unique_ptr<X11GlobalHotkey>(new X11GlobalHotkey(std::move(impl)));
}

X11GlobalHotkey::X11GlobalHotkey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11GlobalHotkey::~X11GlobalHotkey() = default;

Status X11GlobalHotkey::grab(HotkeyModifiers modifiers, std::string_view xkb_name,
                             std::function<void(HotkeyState)> callback) {
  return impl_->call_on_reader(
      [this, modifiers, name = std::string(xkb_name), callback = std::move(callback)]() mutable {
        return impl_->grab_now(modifiers, name, std::move(callback));
      });
}

bool X11GlobalHotkey::is_grabbed(HotkeyModifiers modifiers, std::string_view xkb_name) const {
  std::lock_guard lock(impl_->grabs_mutex);
  return std::ranges::any_of(
      impl_->grabs, [&](const Impl::Grab& grab) { return grab.modifiers == modifiers && grab.xkb_name == xkb_name; });
}

}  // namespace dorv::platform
