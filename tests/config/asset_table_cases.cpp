/*
 * Supplies the table cases and the independent hash and file readings that the config tests
 * compare the packed tables with.
 */
#include "asset_table_cases.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "fixture_assets.h"
#ifdef DORV_TEST_FRONTEND_DIST
#include "embedded_assets.h"
#endif

namespace dorv::test {

// The fixture site has to stay first, since several tests take front() and name its files. The
// script texts include their line breaks and indentation, because the hashes cover them.
std::vector<AssetTableCase> asset_table_cases() {
  std::vector<AssetTableCase> cases;
  cases.push_back({
      .name = "FixtureSite",
      .table = &fixture_assets(),
      .folder = DORV_TEST_FIXTURE_SITE,
      .inline_scripts =
          {
              {"/index.html", {R"(window.fixtureReady = "<b>";)"}},
              {"/about.html", {R"(console.log("first");)", "\n      console.log(\"second\");\n    "}},
              {"/nested/index.html", {}},
          },
  });
#ifdef DORV_TEST_FRONTEND_DIST
  // The entry page of the real front-end loads its scripts from files only.
  cases.push_back({
      .name = "FrontEndBuild",
      .table = &config::embedded_assets(),
      .folder = DORV_TEST_FRONTEND_DIST,
      .inline_scripts = {{"/index.html", {}}},
  });
#endif
  return cases;
}

// Encodes the bytes EVP_Digest reports as written, 32 for SHA-256, and not the larger buffer.
std::string sha256_hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64_encode({digest, length}) + "'";
}

// Binary mode and stream-buffer iterators keep line ends and white space. A file that cannot be
// opened gives an empty vector.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dorv::test
