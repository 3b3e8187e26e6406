#pragma once
// The bytes the program keeps, as tests read them back: a file whole, and a secret text in the
// credential store's UTF-16LE form (what secret-tool prints for it).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace dorv::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string utf16le(std::string_view ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

}  // namespace dorv::test
