/*
 * Checks which page a task opens first, given the text of its request. Every test is a table of
 * requests and expected pages that expect_start_pages runs through task_start_page. Site keywords
 * are tried first, in a fixed table order, and a match gives that site's own start page. Without
 * one, the first https link in the text is trimmed and must pass the link rule. When neither step
 * yields an address, the result is empty.
 */
#include "agent/task_start_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

namespace dorv {
namespace {

constexpr const char* kX = "https://x.com/home";
constexpr const char* kInstagram = "https://www.instagram.com/";
constexpr const char* kYouTube = "https://www.youtube.com/";
constexpr const char* kFacebook = "https://www.facebook.com/";
constexpr const char* kTikTok = "https://www.tiktok.com/";
constexpr const char* kTelegram = "https://web.telegram.org/";
constexpr const char* kBale = "https://web.bale.ai/";

struct StartPageCase {
  const char* name;
  const char* request;
  // An empty value means that no start page is found, which is a normal answer and not an error.
  std::optional<std::string> page;
};

// Takes a span so that tables of different lengths share one loop. The row's name is printed on a
// mismatch, because the requests alone are hard to tell apart.
void expect_start_pages(std::span<const StartPageCase> cases) {
  for (const auto& test : cases) {
    EXPECT_EQ(task_start_page(test.request), test.page) << test.name;
  }
}

TEST(TaskStartPage, FindsTheSiteTheRequestNamesFirstByTheTableOrder) {
  // Position in the text does not count: "share on instagram and twitter" gives the X page because
  // the twitter keyword stands earlier in the table. The last row shows that a link is not
  // considered once a keyword has matched.
  const StartPageCase cases[] = {
      {"the X domain", "open x.com and read my feed", kX},
      {"twitter", "post this on twitter", kX},
      {"Persian twitter", "\u062F\u0631 \u062A\u0648\u06CC\u06CC\u062A\u0631 \u0628\u0646\u0648\u06CC\u0633", kX},
      {"twitter in capitals, through the lower-cased request", "TWITTER please", kX},
      {"twitter before instagram", "share on twitter and instagram", kX},
      {"instagram before twitter in the text: the table still decides", "share on instagram and twitter", kX},
      {"the Instagram domain", "go to instagram.com", kInstagram},
      {"instagram", "Instagram story", kInstagram},
      {"Persian instagram", "\u0627\u06CC\u0646\u0633\u062A\u0627\u06AF\u0631\u0627\u0645", kInstagram},
      {"the YouTube domain", "youtube.com/watch", kYouTube},
      {"a keyword inside a longer word", "ask the youtubers", kYouTube},
      {"Persian youtube", "\u06CC\u0648\u062A\u06CC\u0648\u0628", kYouTube},
      {"facebook", "my Facebook page", kFacebook},
      {"Persian facebook with keheh", "\u0641\u06CC\u0633\u0628\u0648\u06A9", kFacebook},
      {"the TikTok domain", "tiktok.com", kTikTok},
      {"tiktok", "a TikTok video", kTikTok},
      {"the Telegram web client", "web.telegram.org/k", kTelegram},
      {"telegram", "send it on Telegram", kTelegram},
      {"Persian telegram with gaf", "\u062A\u0644\u06AF\u0631\u0627\u0645", kTelegram},
      {"the Bale web client", "open web.bale.ai", kBale},
      {"a site keyword wins over a link", "telegram https://example.com/page", kTelegram},
  };
  expect_start_pages(cases);
}

// Each keyword of the site table, standing alone in a request.
TEST(TaskStartPage, EveryKeywordOfTheSiteTableOpensItsSite) {
  // Row 6 is the beginning of the full Persian word for instagram, so this shorter keyword matches
  // the longer word as well. Standing alone, a keyword cannot pass on the strength of another one
  // in the same request, so a dropped table entry shows up in its own row.
  const StartPageCase cases[] = {
      {"1 the X domain", "x.com", kX},
      {"2 twitter", "twitter", kX},
      {"3 Persian twitter", "\u062A\u0648\u06CC\u06CC\u062A\u0631", kX},
      {"4 the Instagram domain", "instagram.com", kInstagram},
      {"5 instagram", "instagram", kInstagram},
      {"6 Persian insta", "\u0627\u06CC\u0646\u0633\u062A\u0627", kInstagram},
      {"7 the YouTube domain", "youtube.com", kYouTube},
      {"8 youtube", "youtube", kYouTube},
      {"9 Persian youtube", "\u06CC\u0648\u062A\u06CC\u0648\u0628", kYouTube},
      {"10 the Facebook domain", "facebook.com", kFacebook},
      {"11 facebook", "facebook", kFacebook},
      {"12 Persian facebook", "\u0641\u06CC\u0633\u0628\u0648\u06A9", kFacebook},
      {"13 the TikTok domain", "tiktok.com", kTikTok},
      {"14 tiktok", "tiktok", kTikTok},
      {"15 the Telegram web client", "web.telegram.org", kTelegram},
      {"16 telegram", "telegram", kTelegram},
      {"17 Persian telegram", "\u062A\u0644\u06AF\u0631\u0627\u0645", kTelegram},
      {"18 the Bale web client", "web.bale.ai", kBale},
  };
  expect_start_pages(cases);
}

// A keyword counts only as a whole host name (or a subdomain of one) or where a word begins with it,
// never inside a longer host name or word.
TEST(TaskStartPage, LookAlikesOfASiteDoNotOpenIt) {
  const StartPageCase cases[] = {
      {"netflix.com holds x.com", "watch a film on netflix.com", std::nullopt},
      {"Netflix in capitals", "Open NETFLIX.COM please", std::nullopt},
      {"xbox.com holds x.com", "xbox.com support", std::nullopt},
      {"a longer host after the domain", "x.com.example.net", std::nullopt},
      {"a longer top-level label", "x.community forum", std::nullopt},
      {"a hyphenated look-alike", "my-x.com", std::nullopt},
      {"a look-alike of the Instagram domain", "notinstagram.com", std::nullopt},
      {"a look-alike of the Bale web client", "myweb.bale.ai", std::nullopt},
      {"the Bale web client with a longer label", "web.bale.air", std::nullopt},
      {"a word that ends in a keyword", "the notyoutube channel", std::nullopt},
      {"a Persian word that ends in a keyword", "\u0628\u0627\u06CC\u0648\u062A\u06CC\u0648\u0628", std::nullopt},
      {"a look-alike with a link: the link", "netflix.com https://example.com/film", "https://example.com/film"},
      {"the domain at the end of a sentence", "Open x.com.", kX},
      {"the domain with a path", "https://x.com/dorv", kX},
      {"a subdomain of the site", "mobile.x.com/home", kX},
      {"the domain in an address with a port", "x.com:443", kX},
      {"the domain in brackets", "(x.com)", kX},
      {"a keyword at the start of a longer word", "twitterverse", kX},
      {"after a hashtag", "#youtube trends", kYouTube},
  };
  expect_start_pages(cases);
}

TEST(TaskStartPage, PersianKeywordsNeedThePersianLetterForms) {
  // The letters are compared without folding look-alikes: Arabic yeh (U+064A) is not Persian yeh
  // (U+06CC), and kaf (U+0643) is neither keheh (U+06A9) nor gaf (U+06AF). Lower-casing the
  // request does not change that. The Bale row has no match because the bare name is not a
  // keyword, unlike web.bale.ai.
  const StartPageCase cases[] = {
      {"twitter with Arabic yeh", "\u062A\u0648\u064A\u064A\u062A\u0631", std::nullopt},
      {"facebook with Arabic yeh and kaf", "\u0641\u064A\u0633\u0628\u0648\u0643", std::nullopt},
      {"telegram with kaf for gaf", "\u062A\u0644\u0643\u0631\u0627\u0645", std::nullopt},
      {"Bale by its name alone", "message me on bale", std::nullopt},
      {"no site and no link", "open the calculator", std::nullopt},
  };
  expect_start_pages(cases);
}

TEST(TaskStartPage, TakesTheFirstHttpsLinkTrimmedOfItsWrapping) {
  const StartPageCase cases[] = {
      {"a bare link", "open https://example.com/page now", "https://example.com/page"},
      {"a link in parentheses", "the form (https://example.com/form)", "https://example.com/form"},
      {"a full stop after the parenthesis stops the trimming", "see (https://example.com/form).",
       "https://example.com/form)."},
      {"quotes and brackets", "\"https://example.com/a']\"", "https://example.com/a"},
      {"an ideographic full stop", "https://example.com/\u3002", "https://example.com/"},
      {"an Arabic comma", "https://example.com/\u060C \u0628\u0639\u062F", "https://example.com/"},
      {"a comma is kept", "https://example.com/a, then more", "https://example.com/a,"},
      {"a no-break space ends the link", "https://example.com/a\u00A0b", "https://example.com/a"},
      {"only the first of two links", "https://one.example/x https://two.example/y", "https://one.example/x"},
      {"the text before the next link only", "https://https://two.example/", std::nullopt},
      {"only trimming characters", "https://\")]'", std::nullopt},
      {"plain http", "http://example.com/", std::nullopt},
      {"https in capitals", "HTTPS://example.com/", std::nullopt},
      {"a link with a password fails the link rule", "https://user:pw@example.com/", std::nullopt},
      {"nothing after the scheme", "https://", std::nullopt},
  };
  expect_start_pages(cases);
}

}  // namespace
}  // namespace dorv
