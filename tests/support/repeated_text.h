#pragma once
// Long inputs made of one piece said again and again: limits, cuts and overlong fields.
#include <cstddef>
#include <string>
#include <string_view>

namespace dorv::test {

inline std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

}  // namespace dorv::test
