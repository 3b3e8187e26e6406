/*
 * Turns shortcuts into X11 key grabs that all report to one listener, with a mutex guarding the
 * connection and the list of grabs.
 */
#include "shell/webkit/x11_shortcuts.h"

#include <algorithm>

#include <fmt/format.h>

namespace dorv::shell {
namespace {

platform::HotkeyModifiers modifiers_of(const Shortcut& shortcut) {
  return platform::HotkeyModifiers{shortcut.control, shortcut.alt, shortcut.shift, shortcut.super};
}

}  // namespace

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  std::optional<std::string> key = platform::xkb_key_name(shortcut.key);
  if (!key) return failure(fmt::format("Unknown shortcut key {}", shortcut.key));
  std::lock_guard lock(mutex_);
  // Opened on first use; a failed open leaves this empty, so the next registration tries again.
  if (!hotkey_) hotkey_ = TRY(platform::X11GlobalHotkey::open(nullptr));
  TRY(hotkey_->grab(modifiers_of(shortcut), *key, [this, shortcut](platform::HotkeyState state) {
    listener_(shortcut, state == platform::HotkeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released);
  }));
  // Reached only after the grab succeeded, so is_registered never reports a refused shortcut.
  registered_.push_back(shortcut);
  return {};
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(registered_, shortcut) != registered_.end();
}

}  // namespace dorv::shell
