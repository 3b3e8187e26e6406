/*
 * Checks a packed asset table against the folder it was packed from. Keys, contents and script
 * hashes are worked out again from the files on disk and compared with what the table returns, for
 * each case in asset_table_cases(). Further tests look for keys that are nearly right and give the
 * decompressor wrong sizes and a shortened stream, all of which have to be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "asset_table_cases.h"
#include "common/text.h"

namespace dorv::test {
namespace {

namespace fs = std::filesystem;

// The view borrows the vector's bytes and must not outlive it. Passing a temporary is fine within
// one expression, as in the script hash test, because the vector lives until the whole expression
// ends.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every regular file under the folder, keyed the way the table keys it.
std::map<std::string, fs::path> files_by_key(const fs::path& folder) {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // generic_string() puts forward slashes between the parts on every platform, so
    // assets/empty.txt under the folder gets the key "/assets/empty.txt".
    if (entry.is_regular_file()) files["/" + fs::relative(entry.path(), folder).generic_string()] = entry.path();
  }
  return files;
}

class AssetTableTest : public testing::TestWithParam<AssetTableCase> {
 protected:
  const config::StaticAssetTable& table() const { return *GetParam().table; }
};

TEST_P(AssetTableTest, HoldsEveryFileOfTheFolderWithItsExactBytes) {
  const auto files = files_by_key(GetParam().folder);
  // With an empty folder the loop below would check nothing and still pass.
  ASSERT_FALSE(files.empty());
  std::vector<std::string> expected_keys;
  for (const auto& [key, path] : files) expected_keys.push_back(key);
  const auto keys = table().keys();
  // The map yields its keys in sorted order, so this also requires the table to list its keys
  // sorted, with none missing or extra.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), expected_keys);

  for (const auto& [key, path] : files) {
    SCOPED_TRACE(key);
    const auto bytes = table().asset_bytes(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, read_file_bytes(path));
  }
}

TEST_P(AssetTableTest, FindsOnlyExactKeys) {
  const auto keys = table().keys();
  const std::set<std::string_view> key_set(keys.begin(), keys.end());
  // Paths one edit away from a real key: each must miss unless it happens to be another key.
  const auto variants = [](std::string key) {
    std::vector<std::string> out;
    const std::size_t middle = key.size() / 2;
    // Needs a key of at least two characters, which a slash and a file name give. For
    // "/about.html", 11 long, the middle is 5 and the changed places are 1, 5 and 10; the later
    // edits at the middle give "/abou/t.html" and "/abou.html".
    for (const std::size_t at : {std::size_t{1}, middle, key.size() - 1}) {
      std::string changed = key;
      // The second letter is for a place that already holds 'x', so the result always differs from
      // the key.
      changed[at] = changed[at] == 'x' ? 'y' : 'x';
      out.push_back(changed);
    }
    out.push_back(key + "x");
    out.push_back(key.substr(0, middle) + "/" + key.substr(middle));
    out.push_back(key.substr(0, key.size() - 1));
    out.push_back(key.substr(0, middle) + key.substr(middle + 1));
    out.push_back(ascii_uppercase(key));
    out.push_back(key.substr(1));  // the serving side adds the leading "/"; the table does not
    // A lookup that compared C strings would stop at the NUL and wrongly find the key.
    out.push_back(key + '\0');
    return out;
  };
  for (const std::string_view key : keys) {
    for (const std::string& variant : variants(std::string(key))) {
      // An edit may produce another real key, which the table is right to find.
      if (key_set.contains(variant)) continue;
      SCOPED_TRACE(testing::Message() << "key " << key << ", variant \"" << variant << "\"");
      EXPECT_EQ(table().find(variant), nullptr);
      EXPECT_FALSE(table().asset_bytes(variant).has_value());
    }
  }
  // The table does no fallback: the missing slash, the empty path and "/" are resolved by
  // serve_asset, not here.
  EXPECT_FALSE(table().asset_bytes("index.html").has_value());
  EXPECT_FALSE(table().asset_bytes("").has_value());
  EXPECT_FALSE(table().asset_bytes("/").has_value());
}

TEST_P(AssetTableTest, ScriptHashesAreTheSortedDigestsOfTheScriptFiles) {
  std::vector<std::string> expected;
  for (const auto& [key, path] : files_by_key(GetParam().folder)) {
    if (key.ends_with(".js")) expected.push_back(sha256_hash_source(as_text(read_file_bytes(path))));
  }
  // The files come in the order of their paths, but the table sorts by the hash text.
  std::sort(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());

  const auto hashes = table().script_hashes();
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // A path that is no HTML page gets the whole-front-end list alone.
  const auto for_unknown_page = table().page_script_hashes("/no-such-page.html");
  EXPECT_EQ(std::vector<std::string>(for_unknown_page.begin(), for_unknown_page.end()), expected);
}

// The page's own hashes come after the whole list, in document order and not sorted into it. A
// page with no inline texts, such as /nested/index.html, has to get the whole list alone.
TEST_P(AssetTableTest, PageHashesAddThePagesOwnNonEmptyInlineScripts) {
  const auto whole = table().script_hashes();
  for (const auto& [page, scripts] : GetParam().inline_scripts) {
    SCOPED_TRACE(page);
    ASSERT_NE(table().find(page), nullptr);
    std::vector<std::string> expected(whole.begin(), whole.end());
    for (const std::string& script : scripts) expected.push_back(sha256_hash_source(script));
    const auto hashes = table().page_script_hashes(page);
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  }
}

// Both formats are served with the same content type, so the first four bytes are what tells them
// apart. A key ending in ".woff2" does not end in ".woff", so the two conditions cannot both hold.
TEST_P(AssetTableTest, FontFilesDecompressToTheirOwnFormat) {
  for (const config::AssetEntry& entry : table().entries()) {
    const bool woff2 = entry.key.ends_with(".woff2");
    if (!woff2 && !entry.key.ends_with(".woff")) continue;
    SCOPED_TRACE(entry.key);
    const auto bytes = table().asset_bytes(entry.key);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GE(bytes->size(), 4u);
    EXPECT_EQ(as_text(*bytes).substr(0, 4), woff2 ? "wOF2" : "wOFF");
  }
}

TEST_P(AssetTableTest, EveryStreamDecodesToExactlyItsStatedSize) {
  for (const config::AssetEntry& entry : table().entries()) {
    SCOPED_TRACE(entry.key);
    const auto bytes = config::decompress_asset(entry);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), entry.unpacked_size);
    // A stream that claims one byte more or less than it holds is refused.
    EXPECT_FALSE(config::decompress_asset({entry.key, entry.compressed, entry.unpacked_size + 1}));
    // An empty file has no smaller size to claim.
    if (entry.unpacked_size > 0) {
      EXPECT_FALSE(config::decompress_asset({entry.key, entry.compressed, entry.unpacked_size - 1}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, AssetTableTest, testing::ValuesIn(asset_table_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AssetTableDecompression, RefusesADamagedStream) {
  const auto& entries = asset_table_cases().front().table->entries();
  const auto largest = std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.compressed.size() < b.compressed.size();
  });
  ASSERT_NE(largest, entries.end());
  // Drops the last byte but keeps the stated size, so the cut is the one thing wrong. Taking the
  // largest stream avoids an empty one, where end() - 1 would be invalid.
  std::vector<std::uint8_t> truncated(largest->compressed.begin(), largest->compressed.end() - 1);
  EXPECT_FALSE(config::decompress_asset({largest->key, truncated, largest->unpacked_size}).has_value());
}

}  // namespace
}  // namespace dorv::test
