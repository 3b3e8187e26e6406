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
  std::function<void()> after_each;            // called after each input is written down
  std::optional<platform::Keysym> refused_key;  // this key's press is refused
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
  bool key(platform::Keysym keysym, bool down) override {
    if (down && refused_key == keysym) return false;
    return record("key " + hex(keysym) + (down ? " down" : " up"));
  }
  bool character(char32_t code_point) override { return record("char " + hex(code_point)); }
  bool prepare_characters(std::u32string_view) override { return true; }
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
