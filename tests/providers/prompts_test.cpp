// The system prompts are a contract with the models and with the front-end's expectations of the
// answers: they must stay exactly as written, byte for byte.
#include "providers/prompts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "providers/model_request.h"

namespace dorv {
namespace {

// Writes two lower-case digits per byte, high half first, so a byte of 10 becomes "0a" and keeps
// its leading zero. Only the first `length` bytes of the buffer hold the digest: SHA-256 fills 32,
// which gives the 64 characters the table compares with.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int index = 0; index < length; ++index) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[digest[index] >> 4]);
    hex.push_back(kDigits[digest[index] & 15]);
  }
  return hex;
}

// Splits at each newline and keeps empty pieces, so n newlines give n + 1 lines: "a\nb" gives two,
// and a final newline would add an empty last one. The views point into `text`, whose storage has
// to outlive the result.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

constexpr std::string_view kPixelRuleText =
    "COORDINATES: click x and y are pixels in the PROVIDED IMAGE, not the original display.";
constexpr std::string_view kGridRuleText =
    "COORDINATES: click x and y are on a 0-1000 grid over the PROVIDED IMAGE: x=0 is the left edge and x=1000 the "
    "right edge, y=0 is the top and y=1000 the bottom. Never answer in pixels.";

TEST(Prompts, EachPromptIsExactlyItsText) {
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t lines;
    // Counted in bytes, so a character outside ASCII adds more than one.
    std::size_t bytes;
    std::string_view first_words;
    std::string_view last_words;
    std::string_view sha256;
  };
  const Row rows[] = {
      {"answer", kAnswerPrompt, 5, 9088, "You are Dorv, the voice the user is talking to.",
       "If unsure ask a focused question rather than silently doing nothing.",
       "c42a13c2606fd11f4df8e5c32b6fce1a78b417eec1c47dd2445e18728ef60103"},
      {"website", kWebsitePrompt, 1, 837, "You are Dorv's website creation assistant.",
       "Files are only written after user approval.",
       "838e6058378ea14669c5244d949986f6798f189bb57eb945782f47d98e0b972e"},
      {"desktop", kDesktopPrompt, 6, 6129, "You are Dorv's Linux desktop executor.",
       "There is no shell or social API in this session.",
       "c3e089e5a6b645008e011ab2433583f480e47e3d19e5a9975fc328acb6064ecf"},
      {"gemini desktop", gemini_desktop_prompt(), 6, 6225, "You are Dorv's Linux desktop executor.",
       "There is no shell or social API in this session.",
       "05bda7e6a711594aac307bb9f90500fe67bade947c0242669ee937746fab09b8"},
  };
  // The digest alone would catch a change; the checks before it narrow down where it is. None of
  // them stops the test, so an edited prompt reports its line count, size and digest together. An
  // intended edit has to update these columns in the same change.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lines_of(row.text).size(), row.lines);
    EXPECT_EQ(row.text.size(), row.bytes);
    EXPECT_TRUE(row.text.starts_with(row.first_words));
    EXPECT_TRUE(row.text.ends_with(row.last_words));
    EXPECT_EQ(sha256_hex(row.text), row.sha256);
  }
}

TEST(Prompts, CoordinateRules) {
  EXPECT_EQ(kPixelRule, kPixelRuleText);
  EXPECT_EQ(kGridRule, kGridRuleText);

  const std::vector<std::string_view> desktop = lines_of(kDesktopPrompt);
  // Stops here on a shorter prompt, before desktop[2] and desktop[4] are read past the end.
  ASSERT_EQ(desktop.size(), 6u);
  EXPECT_EQ(desktop[2], std::string(kPixelRuleText) + " Aim at the CENTER of the button or text box.");
  EXPECT_TRUE(desktop[4].starts_with(
      "POSTING ON X (TWITTER): 1) openurl https://x.com/compose/post 2) wait 1500 3) if the \"What is happening?!\" "
      "box is not focused"));

  const std::vector<std::string_view> gemini = lines_of(gemini_desktop_prompt());
  ASSERT_EQ(gemini.size(), 6u);
  EXPECT_EQ(gemini[2], std::string(kGridRuleText) + " Aim at the CENTER of the button or text box.");
  for (std::size_t index : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(gemini[index], desktop[index]);
  EXPECT_EQ(gemini_desktop_prompt().find(kPixelRuleText), std::string_view::npos);
}

}  // namespace
}  // namespace dorv
