#pragma once
// The global-shortcut service of the WebKitGTK back-end: X11 key grabs on the root window.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/x11_global_hotkey.h"
#include "shell/app.h"

namespace dorv::shell {

class X11Shortcuts final : public ShortcutService {
 public:
  // Gets every press and release of a registered shortcut, on the hot key's reader thread.
  using Listener = std::function<void(const Shortcut&, ShortcutState)>;

  explicit X11Shortcuts(Listener listener) : listener_(std::move(listener)) {}
  Status register_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  Listener listener_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::X11GlobalHotkey> hotkey_;
  std::vector<Shortcut> registered_;
};

}  // namespace dorv::shell
