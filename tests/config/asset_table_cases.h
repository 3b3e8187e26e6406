#pragma once
// The asset tables the table and serving tests run over: the fixture site always, and the program's
// own front-end build when this build has one. Both go through the same test code.
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.h"

namespace dorv::test {

struct AssetTableCase {
  std::string name;
  const config::StaticAssetTable* table = nullptr;
  std::filesystem::path folder;  // the files the table was packed from
  // Pages whose inline scripts are known, with the texts of their inline scripts in document order.
  std::map<std::string, std::vector<std::string>> inline_scripts;
};

std::vector<AssetTableCase> asset_table_cases();

inline void PrintTo(const AssetTableCase& table_case, std::ostream* out) { *out << table_case.name; }

// "'sha256-<Base64 of the SHA-256 digest>'", computed here with OpenSSL, apart from the packer.
std::string sha256_hash_source(std::string_view bytes);

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

}  // namespace dorv::test
