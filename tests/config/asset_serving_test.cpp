/*
 * Requests pages and files through shell::serve_asset, using a context that
 * config::generate_context makes from a packed table, and checks status, resolved path, content
 * type, policy header and body. Expected bodies are read from the folder the table was packed
 * from, so packing, lookup and serving are compared with the source files in one go. One suite
 * runs over each available table; the tests that name particular files use the fixture site. The
 * last tests call the two helpers for content type and page policy directly with small inputs.
 */
#include "shell/asset_serving.h"

#include <gtest/gtest.h>

#include <optional>

#include "asset_table_cases.h"
#include "config/app_context.h"
#include "config/security.h"

namespace dorv::test {
namespace {

using shell::AssetResponse;
using namespace std::string_view_literals;

// Returns the first header whose name matches exactly, case included. An absent header gives
// nullopt, which compares unequal to any text, so callers can compare the result directly without
// testing for presence first.
std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The policy as it should reach the page: the configured text with the hashes after script-src's
// 'self', nothing else changed.
std::string expected_policy(const std::vector<std::string_view>& hashes) {
  std::string sources;
  // The space goes before each hash, so an empty list adds nothing and leaves the policy as
  // configured.
  for (const std::string_view hash : hashes) sources += " " + std::string(hash);
  std::string policy(config::kContentSecurityPolicy);
  const std::string directive = "script-src 'self'";
  // The configured policy has to contain this exact text, as the result of find goes straight into
  // the offset. In a policy that begins "default-src 'self'; script-src 'self';" the directive
  // starts at 20 and is 17 long, so the hashes go in at 37, just before the semicolon.
  return policy.insert(policy.find(directive) + directive.size(), sources);
}

// Gives each test a fresh context over the table of its case. The work is in SetUp because a
// failed ASSERT there keeps the test body from running on an empty context.
class AssetServingTest : public testing::TestWithParam<AssetTableCase> {
 protected:
  void SetUp() override {
    auto context = config::generate_context(*GetParam().table);
    ASSERT_TRUE(context.has_value()) << context.error();
    context_ = std::move(*context);
  }
  shell::AppContext context_;
};

// Asks for "/" and expects the entry page under its full key. The expected policy takes its hashes
// from the table, so this checks that they are placed rightly; AssetTableTest checks the hashes
// themselves.
TEST_P(AssetServingTest, EntryPageCarriesThePolicyWithItsScriptHashes) {
  const AssetResponse response = shell::serve_asset(context_, "/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.path, "/index.html");
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_EQ(header(response, "Content-Type"), "text/html");
  EXPECT_EQ(response.body, read_file_bytes(GetParam().folder / "index.html"));
  const auto policy = header(response, "Content-Security-Policy");
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(*policy, expected_policy(GetParam().table->page_script_hashes("/index.html")));
  EXPECT_EQ(policy->find("nonce-"), std::string::npos);
}

TEST_P(AssetServingTest, EveryAssetIsServedUnderItsOwnKeyAndOnlyPagesCarryAPolicy) {
  for (const std::string_view key : GetParam().table->keys()) {
    SCOPED_TRACE(key);
    const AssetResponse response = shell::serve_asset(context_, key);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.path, key);
    EXPECT_EQ(header(response, "Content-Type"), response.content_type);
    const bool html = key.ends_with(".html");
    // An equality of two conditions, so it fails both for a page with another type and for a
    // non-page served as HTML. The policy check below works the same way.
    EXPECT_EQ(response.content_type == "text/html", html);
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), html);
    if (html) {
      EXPECT_EQ(header(response, "Content-Security-Policy"),
                expected_policy(GetParam().table->page_script_hashes(key)));
    }
  }
}

// The case's name becomes the end of the test's name, where GoogleTest accepts letters, digits and
// underscores, so a new case needs a name without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Tables, AssetServingTest, testing::ValuesIn(asset_table_cases()),
                         [](const auto& info) { return info.param.name; });

// Uses the first case, which is the fixture site in every build, because these tests spell out its
// file names. The case is kept beside the context for its folder.
class FixtureServingTest : public testing::Test {
 protected:
  void SetUp() override {
    site_ = asset_table_cases().front();
    auto context = config::generate_context(*site_.table);
    ASSERT_TRUE(context.has_value()) << context.error();
    context_ = std::move(*context);
  }
  AssetTableCase site_;
  shell::AppContext context_;
};

// Shows the order of the lookup through its results: the path itself, then with ".html" added,
// then the index page of that folder, and last the entry page. A missing leading slash makes no
// difference. An unknown path such as /settings/keys or a missing script gets the entry page with
// status 200, not an error.
TEST_F(FixtureServingTest, RequestsFallBackToPagesAndLastToTheEntryPage) {
  const struct {
    std::string_view request;
    std::string_view served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"assets/app-Ab12Cd34.js", "/assets/app-Ab12Cd34.js"},
      {"/about", "/about.html"},
      {"about", "/about.html"},
      {"/nested", "/nested/index.html"},
      {"/nested/", "/nested/index.html"},
      {"/nested/index", "/nested/index.html"},
      {"/settings/keys", "/index.html"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/Index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "request \"" << c.request << "\"");
    const AssetResponse response = shell::serve_asset(context_, c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.path, c.served);
    // The leading slash has to go: joining a folder with an absolute path drops the folder, so
    // "/about.html" would be read from the root of the file system.
    EXPECT_EQ(response.body, read_file_bytes(site_.folder / c.served.substr(1)));
  }
}

// Both font formats share one content type. The empty file has no bytes to recognise, so its
// extension decides.
TEST_F(FixtureServingTest, ContentTypesOfTheServedFiles) {
  const struct {
    std::string_view path;
    std::string_view content_type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app-Ab12Cd34.js", "text/javascript"},
      {"/assets/style-Ef56Gh78.css", "text/css"},
      {"/assets/manrope-latin-600-normal-Mn0p.woff2", "application/font-woff"},
      {"/assets/manrope-latin-600-normal-Qr3s.woff", "application/font-woff"},
      {"/assets/empty.txt", "text/plain"},
      {"/assets/every-byte.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetResponse response = shell::serve_asset(context_, c.path);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
  }
}

TEST_F(FixtureServingTest, EachPageGetsItsOwnInlineScriptHashes) {
  const auto index_policy = header(shell::serve_asset(context_, "/"), "Content-Security-Policy");
  const auto about_policy = header(shell::serve_asset(context_, "/about"), "Content-Security-Policy");
  // A hash covers the exact bytes between the script tags, so these texts have to match the
  // fixture pages to the last character. Looking for each hash in both policies shows that one
  // page's inline scripts are not allowed on the other.
  const std::string first = sha256_hash_source(R"(console.log("first");)");
  const std::string ready = sha256_hash_source(R"(window.fixtureReady = "<b>";)");
  ASSERT_TRUE(index_policy && about_policy);
  EXPECT_NE(index_policy->find(ready), std::string::npos);
  EXPECT_EQ(index_policy->find(first), std::string::npos);
  EXPECT_NE(about_policy->find(first), std::string::npos);
  EXPECT_EQ(about_policy->find(ready), std::string::npos);
}

// Unknown paths end at the entry page elsewhere; with no entry page to fall back to, even "/"
// gives 404.
TEST(AssetServing, WithoutAnEntryPageTheAnswerIsNotFound) {
  const shell::AppContext no_assets;
  EXPECT_EQ(shell::serve_asset(no_assets, "/").status, 404);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The extensions are chosen to disagree with the bytes, so a result taken from the name would
// show. The sv suffix matters: it keeps the length of the literal, while a plain literal would end
// at its first NUL and leave the icon row empty.
TEST(AssetContentType, SignatureWinsOverExtension) {
  const struct {
    std::string_view path;
    std::string_view bytes;
    std::string_view expected;
  } cases[] = {
      {"/assets/logo.js", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"/photo.css", "\xff\xd8\xff\xe0\0\x10JFIF"sv, "image/jpeg"},
      {"/a.html", "GIF89a\1\0\1\0"sv, "image/gif"},
      {"/b.txt", "GIF87a\1\0\1\0"sv, "image/gif"},
      {"/c.json", "RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
      {"/sound.js", "RIFF\x24\0\0\0WAVEfmt "sv, "text/javascript"},  // RIFF alone is no image
      {"/favicon.bin", "\0\0\1\0\1\0\x10\x10"sv, "image/x-icon"},
      {"/font.bin", "wOFF\0\1\0\0"sv, "application/font-woff"},
      {"/font", "wOF2\0\1\0\0"sv, "application/font-woff"},
      {"/font.js", "wOF"sv, "text/javascript"},  // too short for the signature
      {"/doc.txt", "%PDF-1.7\n"sv, "application/pdf"},
      {"/module.bin", "\0asm\1\0\0\0"sv, "application/wasm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::asset_content_type(c.path, bytes_of(c.bytes)), c.expected);
  }
}

// The sample bytes match no signature, and the "<svg>" in them must not count as one. Extensions
// match in either case, and "/js" has no dot and so no extension.
TEST(AssetContentType, ExtensionDecidesForText) {
  const struct {
    std::string_view path;
    std::string_view expected;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/a/b.js", "text/javascript"},
      {"/s.css", "text/css"},
      {"/icon.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/robots.txt", "text/plain"},
      {"/font.woff2", "application/font-woff"},
      {"/archive.tar", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::asset_content_type(c.path, bytes_of("plain text <svg>")), c.expected);
  }
}

// The hashes follow the last source in script-src, ahead of any spaces before the semicolon. The
// directive name matches in either case but as a whole word, so script-src-elem is left alone. A
// script-src takes the place of default-src for scripts, so a new one has to repeat 'self' and
// blob: or those sources would be lost. With neither directive scripts are not restricted, and
// adding one would start blocking them.
TEST(PageSecurityPolicy, HashesGoIntoScriptSrcOnly) {
  const std::vector<std::string_view> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
  const struct {
    std::string_view policy;
    std::vector<std::string_view> hashes;
    std::string_view expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'", hashes,
       "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self'"},
      {"default-src 'self'; script-src 'self'", hashes,
       "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
      {"script-src 'self'  ; img-src data:", hashes, "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'  ; img-src data:"},
      {"Script-Src 'self'", hashes, "Script-Src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
      {"script-src-elem 'self'; script-src 'self'", hashes,
       "script-src-elem 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
      // Without script-src the hashes join default-src's sources in a script-src of their own.
      {"default-src 'self' blob:; img-src data:", hashes,
       "default-src 'self' blob:; img-src data:; script-src 'self' blob: 'sha256-AAAA' 'sha256-BBBB'"},
      {"img-src data:", hashes, "img-src data:"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(shell::page_security_policy(c.policy, c.hashes), c.expected);
  }
}

}  // namespace
}  // namespace dorv::test
