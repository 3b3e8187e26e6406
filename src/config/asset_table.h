#pragma once
// The run-time side of the embedded asset table. The build tool dorv-asset-pack writes the data
// (keys, Brotli streams, perfect-hash slots, script hash sources) as constant arrays and constructs
// one StaticAssetTable over them; nothing is built or allocated when the program starts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace dorv::config {

// One embedded file: its key ("/" + path inside the front-end folder) and its Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t unpacked_size = 0;
};

// The inline-script hash sources of one HTML page.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// A perfect hash over a fixed key set: slot asset_key_hash(key, seed) & (slots.size() - 1) holds the
// index of the only key that can live there, or -1. The slot count is a power of two.
struct PerfectHashIndex {
  std::uint64_t seed = 0;
  std::span<const std::int32_t> slots;
};

class StaticAssetTable final : public shell::AssetSource {
 public:
  constexpr StaticAssetTable(std::span<const AssetEntry> entries, PerfectHashIndex entry_index,
                             std::span<const std::string_view> script_hashes, std::span<const PageScriptHashes> pages,
                             PerfectHashIndex page_index) noexcept
      : entries_(entries),
        entry_index_(entry_index),
        script_hashes_(script_hashes),
        pages_(pages),
        page_index_(page_index) {}

  // Decompresses afresh on every call; nothing is cached.
  std::optional<std::vector<std::uint8_t>> asset_bytes(std::string_view path) const override;
  std::vector<std::string_view> keys() const override;
  std::vector<std::string_view> page_script_hashes(std::string_view page_path) const override;

  // The entry whose key equals `path` byte for byte: one hash, one comparison, no allocation.
  const AssetEntry* find(std::string_view path) const noexcept;
  std::span<const AssetEntry> entries() const noexcept { return entries_; }
  // Hash sources of every ".js" file, sorted as text.
  std::span<const std::string_view> script_hashes() const noexcept { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  PerfectHashIndex entry_index_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageScriptHashes> pages_;
  PerfectHashIndex page_index_;
};

// Decompresses one entry into a buffer of exactly its unpacked size; nothing when the stream is
// damaged or does not decode to that size.
std::optional<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry);

}  // namespace dorv::config
