#pragma once
// How a failed expectation shows a Result: its value or its message, instead of its raw bytes.
#include <expected>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace std {

// Found by argument-dependent lookup, which for std::expected looks in std.
template <typename T>
void PrintTo(const expected<T, string>& result, ostream* out) {
  if (!result) {
    *out << "failure \"" << result.error() << "\"";
    return;
  }
  if constexpr (is_void_v<T>) {
    *out << "success";
  } else {
    *out << "value " << ::testing::PrintToString(*result);
  }
}

}  // namespace std
