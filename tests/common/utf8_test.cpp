/*
 * Checks the UTF-8 and UTF-16 building blocks: stepping through bytes one sequence at a time,
 * decoding and encoding whole texts, and splitting code points into surrogates and joining them
 * again. Well-formed rows of the decoding table are also written back by append_utf8, which holds
 * both directions to each other. Stepping and replacing go on past ill-formed bytes with U+FFFD,
 * while decode_utf8 gives nothing for the whole text.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dorv {
namespace {

// `length` is the number of bytes one step takes. For an ill-formed start it is the stretch that a
// single U+FFFD replaces, at least one byte in each case here, so a loop that adds it moves
// forward.
struct StepCase {
  const char* name;
  std::string_view bytes;
  std::size_t length;
  bool well_formed;
  char32_t code_point;
};

TEST(Utf8Codec, DecodesEachFormAndTakesTheLongestPossiblePrefixOfAnIllFormedOne) {
  constexpr char32_t kBad = U'\uFFFD';
  // Ill-formed bytes are taken together as long as they could still begin a valid sequence: E2 82
  // cut short counts as two, but E0 9F stops after one because 9F cannot follow E0. The NUL case
  // passes its length because a view made from a plain literal ends at the first zero byte.
  const StepCase cases[] = {
      {"ASCII", "A", 1, true, U'A'},
      {"NUL", std::string_view("\0", 1), 1, true, 0},
      {"two bytes, first", "\xC2\x80", 2, true, 0x80},
      {"two bytes, last", "\xDF\xBF", 2, true, 0x7FF},
      {"three bytes, first", "\xE0\xA0\x80", 3, true, 0x800},
      {"three bytes below the surrogates", "\xED\x9F\xBF", 3, true, 0xD7FF},
      {"three bytes, last", "\xEF\xBF\xBF", 3, true, 0xFFFF},
      {"four bytes, first", "\xF0\x90\x80\x80", 4, true, 0x10000},
      {"four bytes, an emoji", "\xF0\x9F\x98\x80", 4, true, 0x1F600},
      {"four bytes, last", "\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
      {"followed by more text", "\xC3\xA9xyz", 2, true, 0xE9},
      {"overlong two bytes (C0)", "\xC0\x80", 1, false, kBad},
      {"overlong two bytes (C1)", "\xC1\xBF", 1, false, kBad},
      {"overlong three bytes", "\xE0\x9F\xBF", 1, false, kBad},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 1, false, kBad},
      {"high surrogate", "\xED\xA0\x80", 1, false, kBad},
      {"low surrogate", "\xED\xBF\xBF", 1, false, kBad},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 1, false, kBad},
      {"lead past F4", "\xF5\x80\x80\x80", 1, false, kBad},
      {"byte FF", "\xFF", 1, false, kBad},
      {"stray continuation byte", "\x80", 1, false, kBad},
      {"two-byte lead at the end", "\xC2", 1, false, kBad},
      {"three bytes cut after two", "\xE2\x82", 2, false, kBad},
      {"four bytes cut after three", "\xF0\x9F\x98", 3, false, kBad},
      {"three bytes broken by ASCII",
       "\xE2\x82"
       "A",
       2, false, kBad},
      {"two-byte lead before a lead", "\xC3\xC3\xA9", 1, false, kBad},
  };
  for (const StepCase& c : cases) {
    const Utf8Step step = utf8_step(c.bytes, 0);
    EXPECT_EQ(step.length, c.length) << c.name;
    EXPECT_EQ(step.well_formed, c.well_formed) << c.name;
    EXPECT_EQ(step.code_point, c.code_point) << c.name;

    // The per-byte view agrees on the well-formed forms and takes one byte of an ill-formed one.
    const DecodedCharacter character = decode_character(c.bytes, 0);
    EXPECT_EQ(character.code_point, c.code_point) << c.name;
    // For E2 82 cut short, utf8_step takes two bytes and decode_character one, so advancing by the
    // latter meets 82 again as a second ill-formed byte.
    EXPECT_EQ(character.length, c.well_formed ? c.length : 1) << c.name;

    // Every well-formed sequence is exactly what the encoder writes for its code point.
    if (c.well_formed) {
      std::string encoded;
      append_utf8(encoded, c.code_point);
      EXPECT_EQ(encoded, c.bytes.substr(0, c.length)) << c.name;
    }
  }
}

TEST(Utf8Codec, DecodesInTheMiddleOfATextAndReplacesEachIllFormedStretchOnce) {
  // Offsets: a is 0, the cut sequence 1 and 2, b 3, the emoji 4 to 7, then C0 and 80. The literal
  // is split before b because a \x escape would take that letter as another hex digit.
  const std::string_view text =
      "a\xE2\x82"
      "b\xF0\x9F\x98\x80\xC0\x80";
  EXPECT_EQ(utf8_step(text, 1).length, 2u);
  EXPECT_EQ(utf8_step(text, 4).code_point, 0x1F600u);
  EXPECT_FALSE(is_valid_utf8(text));
  EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(""));
  // E2 82 is one stretch and becomes one U+FFFD. C0 cannot begin a sequence and 80 cannot stand
  // alone, so they become one each.
  EXPECT_EQ(utf8_replacing_invalid(text),
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");

  // The whole-text forms: all of it strict UTF-8, or nothing.
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
  // Nothing means refused; the empty text on the next line succeeds with an empty string.
  EXPECT_EQ(decode_utf8(text), std::nullopt);
  EXPECT_EQ(decode_utf8(""), std::u32string());
  EXPECT_EQ(encode_utf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf8Codec, AppendsTheSameBytesToAStringAndToASecret) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Not scalar values: a surrogate or a value past U+10FFFF is written as U+FFFD, never as
      // bytes a strict reader would refuse.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  // Both start with the same character and receive the same code points in turn, so the comparison
  // after the loop covers the SecretString form, while `alone` checks each encoding by itself.
  std::string text = "<";
  SecretString secret("<");
  for (const auto& [code_point, bytes] : cases) {
    std::string alone;
    append_utf8(alone, code_point);
    EXPECT_EQ(alone, bytes) << std::hex << static_cast<std::uint32_t>(code_point);
    append_utf8(text, code_point);
    append_utf8(secret, code_point);
  }
  EXPECT_EQ(secret.view(), text);
  EXPECT_TRUE(text.starts_with("<A\x7F\xC2\x80"));
}

TEST(Utf16Units, SplitsAndJoinsSurrogatePairs) {
  struct Case {
    char32_t code_point;
    Utf16Units units;
  };
  // Below 0x10000 the value is its own single unit. For 0x1F600, taking away 0x10000 leaves
  // 0xF600: its upper ten bits, 0x3D, give 0xD83D, and its lower ten, 0x200, give 0xDE00.
  const Case cases[] = {
      {U'A', {u'A', 0, 1}},           {0xD7FF, {0xD7FF, 0, 1}},       {0xFFFF, {0xFFFF, 0, 1}},
      {0x10000, {0xD800, 0xDC00, 2}}, {0x1F600, {0xD83D, 0xDE00, 2}}, {0x10FFFF, {0xDBFF, 0xDFFF, 2}},
  };
  for (const Case& c : cases) {
    const Utf16Units units = utf16_units(c.code_point);
    ASSERT_EQ(units.count, c.units.count) << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(units.first, c.units.first);
    // A single unit has no second half to test or join.
    if (units.count == 1) continue;
    EXPECT_EQ(units.second, c.units.second);
    EXPECT_TRUE(is_high_surrogate(units.first));
    EXPECT_TRUE(is_low_surrogate(units.second));
    EXPECT_EQ(combine_surrogates(units.first, units.second), c.code_point);
  }
  // The two ranges meet between 0xDBFF and 0xDC00, so these are the nearest values that belong to
  // the other half.
  EXPECT_FALSE(is_high_surrogate(0xDC00));
  EXPECT_FALSE(is_low_surrogate(0xDBFF));
}

}  // namespace
}  // namespace dorv
