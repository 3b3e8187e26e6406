#pragma once
// The bytes the program keeps, as tests read them back: a file whole, and a secret text in the
// credential store's UTF-16LE form (what secret-tool prints for it).
#include <string>
#include <string_view>

#include "support/wait_and_read.h"  // read_file

namespace dorv::test {

inline std::string utf16le(std::string_view ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

}  // namespace dorv::test
