#pragma once
// Input that is written down instead of sent, for the rules around input whose timing a real device
// cannot be made to show (an Esc arriving between two keys of a chord, a refused key). The X11
// tests send real input into fixture windows.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace dorv::test {

class RecordingInput final : public platform::InputInjector {
 public:
  std::vector<std::string> sent;
  std::optional<platform::ScreenPoint> pointer;
  std::function<void()> after_each;               // called after each input is written down
  std::optional<platform::InputKey> refused_key;  // this key's press is refused
  // The window the keyboard focus is in, for the keys meant for one window; nothing: the window
  // they are meant for.
  std::optional<platform::WindowId> focus;
  // What the input's own check before each character and chord answers once the focus is right
  // (another program's grab of the keyboard, a key the user holds); unset or Sent: the keys go.
  std::function<platform::Delivery()> check;
  int restores = 0;

  bool warp_pointer(platform::ScreenPoint point) override {
    pointer = point;
    return record("warp " + std::to_string(point.x) + " " + std::to_string(point.y));
  }
  bool nudge_pointer() override { return record("nudge"); }
  bool button(platform::PointerButton button, bool down) override {
    return record("button " + std::to_string(static_cast<int>(button)) + (down ? " down" : " up"));
  }
  bool wheel(std::int32_t notches) override { return record("wheel " + std::to_string(notches)); }
  std::optional<platform::ScreenPoint> pointer_position() override { return pointer; }
  bool key(platform::InputKey key, platform::KeyDirection direction) override {
    const bool down = direction == platform::KeyDirection::Down;
    if (down && refused_key == key) return false;
    return record(key_line(key, direction));
  }
  bool character(char32_t code_point) override { return record("char " + hex(code_point)); }
  platform::Delivery character_into(platform::WindowId window, char32_t code_point) override {
    if (focus && *focus != window) return platform::Delivery::FocusElsewhere;
    if (const platform::Delivery checked = check ? check() : platform::Delivery::Sent;
        checked != platform::Delivery::Sent) {
      return checked;
    }
    return character(code_point) ? platform::Delivery::Sent : platform::Delivery::Refused;
  }
  platform::Delivery chord_into(platform::WindowId window, std::span<const platform::InputKey> keys) override {
    if (focus && *focus != window) return platform::Delivery::FocusElsewhere;
    if (const platform::Delivery checked = check ? check() : platform::Delivery::Sent;
        checked != platform::Delivery::Sent) {
      return checked;
    }
    std::size_t down = 0;
    for (; down < keys.size(); ++down) {
      if (!key(keys[down], platform::KeyDirection::Down)) break;
    }
    const bool sent = down == keys.size();
    while (down > 0) key(keys[--down], platform::KeyDirection::Up);
    return sent ? platform::Delivery::Sent : platform::Delivery::Refused;
  }

  static std::string key_line(platform::InputKey key, platform::KeyDirection direction) {
    return "key " + std::string(platform::input_key_name(key)) +
           (direction == platform::KeyDirection::Down ? " down" : " up");
  }
  std::optional<std::size_t> prepare_characters(std::u32string_view text) override { return text.size(); }
  void restore_keyboard() override { ++restores; }

  static std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

 private:
  bool record(std::string line) {
    sent.push_back(std::move(line));
    if (after_each) after_each();
    return true;
  }
};

}  // namespace dorv::test
