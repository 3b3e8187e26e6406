#pragma once
// The key hash shared by the build-time packer and the run-time table: the packer searches for a seed
// under which every key lands in its own slot, so both sides must compute exactly the same function.
#include <cstdint>
#include <string_view>

namespace dorv::config {

// FNV-1a over the bytes, started from the seed, then a 64-bit finaliser so the low bits (which pick
// the slot in a power-of-two table) depend on every input byte.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace dorv::config
