#include "common/unicode_text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace dorv {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \xC2\x85", "a"},              // NEL is white space
      {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80", "x"},  // no-break, em and ideographic spaces
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},          // line and paragraph separators
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},          // a byte-order mark is not white space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // nor is a zero-width space
      {" \xFF ", "\xFF"},                          // a malformed byte stays
      {"   ", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode(text), trimmed) << text;
}

TEST(UnicodeText, CasesFullyAndTheSameInEveryLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  for (const char* locale : {"C", "C.UTF-8", "tr_TR.UTF-8"}) {
    std::setlocale(LC_ALL, locale);  // a locale that is not installed leaves the current one
    EXPECT_EQ(unicode_lower("IMAGE \xC3\x89T\xC3\x89"), "image \xC3\xA9t\xC3\xA9") << locale;
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87") << locale;  // capital I with dot
    EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\xA3 \xCE\x91\xCE\xA3"), "\xCF\x83\xCF\x82 \xCE\xB1\xCF\x82") << locale;
    EXPECT_EQ(unicode_upper("stra\xC3\x9F"
                            "e con"),
              "STRASSE CON")
        << locale;
    EXPECT_EQ(unicode_upper("\xEF\xAC\x81le"), "FILE") << locale;  // the fi ligature
  }
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(unicode_lower("a\xFF"
                          "B"),
            "a\xFF"
            "b");
}

TEST(UnicodeText, CountsAndCutsCharacters) {
  EXPECT_EQ(count_characters(""), 0u);
  EXPECT_EQ(count_characters("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(count_characters("\xFF\xFE"), 2u);
  EXPECT_EQ(first_characters("a\xC3\xA9\xE2\x82\xAC", 2), "a\xC3\xA9");
  EXPECT_EQ(first_characters("ab", 5), "ab");
}

}  // namespace
}  // namespace dorv
