#include "config/asset_table.h"

#include <brotli/decode.h>

#include "config/asset_hash.h"

namespace dorv::config {
namespace {

// Candidate index for `key`, or nothing when its slot is empty. The caller still compares the key.
std::optional<std::size_t> slot_candidate(const PerfectHashIndex& index, std::string_view key) noexcept {
  if (index.slots.empty()) return std::nullopt;
  const std::uint64_t mask = index.slots.size() - 1;
  const std::int32_t candidate = index.slots[asset_key_hash(key, index.seed) & mask];
  if (candidate < 0) return std::nullopt;
  return static_cast<std::size_t>(candidate);
}

}  // namespace

const AssetEntry* StaticAssetTable::find(std::string_view path) const noexcept {
  const auto candidate = slot_candidate(entry_index_, path);
  if (!candidate || *candidate >= entries_.size()) return nullptr;
  const AssetEntry& entry = entries_[*candidate];
  return entry.key == path ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> StaticAssetTable::asset_bytes(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return decompress_asset(*entry);
}

std::vector<std::string_view> StaticAssetTable::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const AssetEntry& entry : entries_) keys.push_back(entry.key);
  return keys;
}

std::vector<std::string_view> StaticAssetTable::page_script_hashes(std::string_view page_path) const {
  std::vector<std::string_view> hashes(script_hashes_.begin(), script_hashes_.end());
  const auto candidate = slot_candidate(page_index_, page_path);
  if (!candidate || *candidate >= pages_.size()) return hashes;
  const PageScriptHashes& page = pages_[*candidate];
  if (page.page != page_path) return hashes;
  hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  return hashes;
}

std::optional<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry) {
  std::vector<std::uint8_t> bytes(entry.unpacked_size);
  // The decoder wants a valid output pointer even for an empty file. A stream longer than the stated
  // size fails for lack of room; a shorter one is caught by the size check.
  std::uint8_t empty_output = 0;
  std::uint8_t* output = bytes.empty() ? &empty_output : bytes.data();
  std::size_t decoded_size = bytes.size();
  if (BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded_size, output) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded_size != entry.unpacked_size) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace dorv::config
