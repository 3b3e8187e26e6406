/*
 * Checks how browser profiles are read from the "Local State" JSON files of Chrome, Chromium and
 * Edge, from the inside out. First come the rule for profile directory names and the parser, fed
 * with JSON held in memory. Then a fixture lays out a configuration folder inside a temporary one
 * and passes it to the listing functions, so the real profiles of whoever runs the tests play no
 * part. The last tests build on those listings: matching a profile to the words of a request, and
 * the JSON handed to the front end.
 */
#include "workbench/browser_profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since a stream cannot, and replaces a file already there. The
// stream is closed when the statement ends, so the text is on hand for the next call.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ProfileNameRule, AcceptsLettersDigitsSpacesDashesAndUnderscoresOfAnyScriptUpTo99Bytes) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The limit counts bytes, not letters. Escapes such as "\xC2\xA0" are followed by a separate
  // literal where a digit comes next, because a hex escape would otherwise swallow that digit.
  const Case cases[] = {
      {"Default", true},
      {"Profile 12", true},
      {"Perfil José", true},
      {"پروفایل کاری", true},      // Persian letters
      {"हिंदी", true},              // Devanagari vowel signs are alphabetic marks
      {"\xD9\xA1\xD9\xA2", true},  // Arabic-Indic digits
      {"work-2_home", true},
      {std::string(99, 'a'), true},
      {std::string(100, 'a'), false},
      {[] {
         std::string s;
         // "é" takes two bytes in UTF-8: 49 of them make 98, and the "a" brings it to 99, the
         // longest name allowed.
         for (int i = 0; i < 49; ++i) s += "é";
         return s + "a";
       }(),
       true},  // 99 bytes
      {[] {
         std::string s;
         // 50 times two bytes is 100, one too many, though a count of letters would let it pass.
         for (int i = 0; i < 50; ++i) s += "é";
         return s;
       }(),
       false},  // 100 bytes, 50 letters
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a.b", false},
      {"C:", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"\xFF\xFE", false},  // not UTF-8
      {"Profile\xC2\xA0"
       "1",
       false},  // no-break space is not the space
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_profile_name(c.name), c.valid) << '"' << c.name << '"';
}

std::vector<ProfileEntry> parse(std::string_view text) { return parse_browser_profiles(SortedJson::parse(text)); }

// Byte order is not number order: "Profile 10" comes before "Profile 2" because "1" sorts before
// "2". The input is in another order, so the sorting shows.
TEST(ParseBrowserProfiles, ListsEntriesInByteOrderOfTheirDirectoryNames) {
  const auto profiles = parse(R"({"profile":{"info_cache":{
      "Profile 2":{"name":"B"}, "Default":{"name":"A"}, "Profile 10":{"name":"C"}}}})");
  std::vector<std::string> ids;
  for (const auto& p : profiles) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Default", "Profile 10", "Profile 2"}));
}

TEST(ParseBrowserProfiles, ReadsOnlyTheNameAndAUsableAccount) {
  // Covers one rule per entry. The account is trimmed, here also of an ideographic space. A
  // user_name that is not text gives no account, and a missing name falls back to the directory
  // name, even where the entry is not an object. Directory names that break the name rule are
  // dropped with their entry.
  const auto profiles = parse(R"({"profile":{"info_cache":{
      "Default":{"name":"Me","user_name":"  me@example.com\u3000","gaia_id":"1"},
      "No Name":{"user_name":7},
      "Not An Object":"x",
      "../escape":{"name":"refused"},
      "Profile.1":{"name":"refused"}}}, "other":{"ignored":true}})");
  EXPECT_EQ(profiles, (std::vector<ProfileEntry>{
                          {"Default", "Me", "me@example.com"},
                          {"No Name", "No Name", ""},
                          {"Not An Object", "Not An Object", ""},
                      }));
}

TEST(ParseBrowserProfiles, KeepsAnAccountOnlyWhenItLooksLikeOneAddress) {
  // "@example.com" is 12 bytes, so 107 letters before it give 119, the longest account that is
  // kept.
  const std::string at_119 = std::string(107, 'a') + "@example.com";
  ASSERT_EQ(at_119.size(), 119u);
  struct Case {
    std::string user_name;
    std::string email;
  };
  // White space is trimmed at the ends but spoils the address inside it. Control characters are
  // not trimmed: DEL at the very end still rejects the account. A rejected account becomes empty;
  // it is not shortened.
  const Case cases[] = {
      {"me@example.com", "me@example.com"},
      {" \tme@example.com\n", "me@example.com"},
      {at_119, at_119},
      {at_119 + "m", ""},                  // 120 bytes
      {"me @example.com", ""},             // a space inside
      {"me@exa\xC2\xA0mple.com", ""},      // a no-break space inside
      {"me@exa\xE2\x80\x83mple.com", ""},  // an em space inside
      {"me@example.com\x7F", ""},          // DEL
      {"me@exa\xC2\x85mple.com", ""},      // a C1 control
      {"me@exa\xC2\x9Fmple.com", ""},      // the last C1 control
      {"example.com", ""},                 // no @
      {"", ""},
  };
  for (const Case& c : cases) {
    // Built as a value, not parsed from text, so control characters can go in without JSON
    // escaping.
    SortedJson catalogue;
    catalogue["profile"]["info_cache"]["Default"]["user_name"] = c.user_name;
    const auto profiles = parse_browser_profiles(catalogue);
    // A bad account never costs the profile its place in the list; only the email is emptied.
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].email, c.email) << '"' << c.user_name << '"';
  }
}

TEST(ParseBrowserProfiles, GivesNothingWithoutAnInfoCacheObject) {
  // Breaks the path at each level in turn: the root, "profile" and "info_cache" are missing or of
  // the wrong type. An array is refused even when its elements look like profiles.
  for (const char* text : {R"({})", R"([])", R"("x")", R"({"profile":[]})", R"({"profile":{}})",
                           R"({"profile":{"info_cache":[{"name":"x"}]}})", R"({"profile":{"info_cache":null}})"}) {
    EXPECT_TRUE(parse(text).empty()) << text;
  }
}

// A configuration folder with Chrome's and Edge's catalogues in it.
class ProfileCatalogues : public ::testing::Test {
 protected:
  fs::path chrome_catalogue() const { return config_ / "google-chrome" / "Local State"; }
  fs::path edge_catalogue() const { return config_ / "microsoft-edge" / "Local State"; }

  test::TempFolder temp_{"dorv-profiles"};
  // Only a path at first: write_file creates the folder on demand, so a test that writes nothing
  // has no configuration folder. Must stay below temp_, which it is built from.
  const fs::path config_ = temp_.path() / "config";
};

// "Guest Profile" is named "Visitor" and "Profile 1" is named "Guest", so one can be recognised as
// a guest only by its directory and the other only by its name.
constexpr std::string_view kChromeCatalogue = R"({"profile":{"info_cache":{
    "Default":{"name":"Me","user_name":"me@example.com"},
    "Guest Profile":{"name":"Visitor"},
    "Profile 1":{"name":"Guest"},
    "Profile 2":{"name":"Work"},
    "System Profile":{"name":"System Profile"}}}})";

constexpr std::string_view kEdgeCatalogue = R"({"profile":{"info_cache":{"Default":{"name":"Edge Me"}}}})";

TEST_F(ProfileCatalogues, ChromeListsEveryProfileButBrowserProfilesLeavesOutGuestsAndTheSystemProfile) {
  write_file(chrome_catalogue(), kChromeCatalogue);
  write_file(edge_catalogue(), kEdgeCatalogue);

  const auto chrome = list_chrome_profiles(config_);
  ASSERT_TRUE(chrome) << chrome.error();
  std::vector<std::string> ids;
  for (const auto& p : *chrome) ids.push_back(p.id);
  // The Chrome list keeps all five entries; the combined list below keeps two of them and puts
  // Edge after Chrome.
  EXPECT_EQ(ids, (std::vector<std::string>{"Default", "Guest Profile", "Profile 1", "Profile 2", "System Profile"}));

  EXPECT_EQ(list_browser_profiles(config_), (std::vector<BrowserProfile>{
                                                {"chrome", "Default", "Me", "me@example.com"},
                                                {"chrome", "Profile 2", "Work", ""},
                                                {"edge", "Default", "Edge Me", ""},
                                            }));
  // Browser keys are matched exactly, so an unknown key and one in the wrong case both give an
  // empty list, not an error.
  EXPECT_TRUE(list_profiles_of_browser("firefox", config_).empty());
  EXPECT_TRUE(list_profiles_of_browser("Chrome", config_).empty());
}

TEST_F(ProfileCatalogues, AnUnusableChromeCatalogueFailsWithItsMessageAndContributesNoProfiles) {
  struct Case {
    const char* what;
    // Puts the unusable thing at the catalogue's path. The folders above it are gone by then, so
    // each action that creates something makes them first.
    std::function<void(const fs::path&)> make;
    std::string message;
  };
  const std::string unavailable = "Chrome profile list unavailable. Open Chrome once or use desktop mode.";
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, unavailable},
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }, unavailable},
      {"a pipe",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
         // a reader that did not guard against that would hang the test.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       unavailable},
      {"a link loop",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         // A link to itself can never be resolved, so opening it fails however often it is
         // followed.
         fs::create_symlink(file, file);
       },
       unavailable},
      {"not JSON", [](const fs::path& file) { write_file(file, R"({"profile": )"); },
       "Cannot read Chrome profile metadata"},
      {"not UTF-8", [](const fs::path& file) { write_file(file, "{\"profile\":\"\xFF\"}"); },
       "Cannot read Chrome profile metadata"},
      {"8,000,001 bytes",
       [](const fs::path& file) {
         std::string text(kChromeCatalogue);
         // Spaces after the closing brace leave the JSON valid, so the size alone can be the
         // reason for the refusal.
         text.resize(kProfileCatalogueLimit + 1, ' ');
         write_file(file, text);
       },
       "Chrome profile metadata too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left at the path. Edge's catalogue is then written again,
    // because it sits in the same folder.
    fs::remove_all(config_);
    write_file(edge_catalogue(), kEdgeCatalogue);
    c.make(chrome_catalogue());
    const auto chrome = list_chrome_profiles(config_);
    ASSERT_FALSE(chrome);
    EXPECT_EQ(chrome.error(), c.message);
    // A broken Chrome catalogue is passed over in silence here, and Edge's profile still gets
    // through.
    EXPECT_EQ(list_browser_profiles(config_), (std::vector<BrowserProfile>{{"edge", "Default", "Edge Me", ""}}));
  }
}

TEST_F(ProfileCatalogues, ACatalogueOfExactly8000000BytesIsRead) {
  std::string text(kChromeCatalogue);
  // Padded like the case that is too large but one byte shorter, which pins the limit as
  // inclusive.
  text.resize(kProfileCatalogueLimit, ' ');
  write_file(chrome_catalogue(), text);
  const auto chrome = list_chrome_profiles(config_);
  ASSERT_TRUE(chrome) << chrome.error();
  EXPECT_EQ(chrome->size(), 5u);
}

TEST_F(ProfileCatalogues, AnUnreadableCatalogueIsUnavailable) {
  // Root can read a file whatever its permission bits say, so the failure this test needs would
  // not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not hold back root";
  write_file(chrome_catalogue(), kChromeCatalogue);
  fs::permissions(chrome_catalogue(), fs::perms::none);
  const auto chrome = list_chrome_profiles(config_);
  ASSERT_FALSE(chrome);
  EXPECT_EQ(chrome.error(), "Chrome profile list unavailable. Open Chrome once or use desktop mode.");
}

TEST_F(ProfileCatalogues, WithoutAConfigurationFolderChromeSaysWhereProfilesAreAvailable) {
  const auto chrome = list_chrome_profiles(std::nullopt);
  ASSERT_FALSE(chrome);
  EXPECT_EQ(chrome.error(), "Chrome profiles are available on Windows");
  // The same missing folder is an error for the Chrome list but just an empty result for the
  // combined one.
  EXPECT_TRUE(list_browser_profiles(std::nullopt).empty());
  EXPECT_EQ(chrome_profiles_answer(std::nullopt).error(), "Chrome profiles are available on Windows");
}

TEST_F(ProfileCatalogues, ChromeIsChromiumWhereOnlyChromiumHasACatalogue) {
  const fs::path chromium = config_ / "chromium" / "Local State";
  write_file(chromium, R"({"profile":{"info_cache":{"Default":{"name":"Chromium Me"}}}})");
  EXPECT_EQ(profile_catalogue_path("chrome", config_), chromium);
  EXPECT_EQ(list_chrome_profiles(config_).value(), (std::vector<ProfileEntry>{{"Default", "Chromium Me", ""}}));

  // Edge's text is used on purpose: the name "Edge Me" shows that the answer now comes from
  // Chrome's own file. Chromium's is still there but no longer counts.
  write_file(chrome_catalogue(), kEdgeCatalogue);
  EXPECT_EQ(profile_catalogue_path("chrome", config_), chrome_catalogue());
  EXPECT_EQ(list_chrome_profiles(config_).value(), (std::vector<ProfileEntry>{{"Default", "Edge Me", ""}}));
}

TEST_F(ProfileCatalogues, CatalogueFilesAreLeftAsTheyWere) {
  write_file(chrome_catalogue(), kChromeCatalogue);
  const auto before = fs::last_write_time(chrome_catalogue());
  (void)list_chrome_profiles(config_);
  (void)find_profile_in_prompt("work", config_);
  EXPECT_EQ(fs::last_write_time(chrome_catalogue()), before);
  // Exactly one entry in the folder: reading left no lock, copy or temporary file beside the
  // catalogue.
  EXPECT_EQ(std::distance(fs::directory_iterator(chrome_catalogue().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ProfileCatalogues, FindsTheFirstProfileWhoseAccountOrDistinctiveNameTheRequestContains) {
  // "Default" has a generic name, so only its account can match. "Profile 2" has a name too short
  // to match and an account in mixed case that Edge's catalogue repeats in lower case.
  write_file(chrome_catalogue(), R"({"profile":{"info_cache":{
      "Default":{"name":"Default","user_name":"me@home.example"},
      "Profile 1":{"name":"Work"},
      "Profile 2":{"name":"Jo","user_name":"Jo@Corp.example"},
      "Profile 3":{"name":"Guest Work"},
      "Profile 4":{"name":" Person 1 "}}}})");
  write_file(edge_catalogue(), R"({"profile":{"info_cache":{
      "Default":{"name":"Personal","user_name":"jo@corp.example"},
      "Profile 1":{"name":"Ελληνικά"},
      "Profile 2":{"name":"Ян"}}}})");
  struct Case {
    const char* request;
    std::optional<std::pair<std::string, std::string>> found;  // browser, id
  };
  // The request must contain the whole name or account, compared without regard to case.
  // "homework" contains "work" and so finds "Profile 1", while "Guest Work" would need both of its
  // words. The minimum of three counts characters: "Ян" is four bytes long but only two
  // characters.
  const Case cases[] = {
      {"check my WORK inbox", std::pair{"chrome", "Profile 1"}},
      {"finish the homework", std::pair{"chrome", "Profile 1"}},  // containment, no word boundaries
      {"open the default profile", std::nullopt},                 // a generic name
      {"open person 1", std::nullopt},
      {"ask jo about it", std::nullopt},  // under three characters
      {"ask ян about it", std::nullopt},  // two characters in four bytes
      {"mail ME@HOME.EXAMPLE please", std::pair{"chrome", "Default"}},
      {"write from jo@corp.example", std::pair{"chrome", "Profile 2"}},  // Chrome before Edge
      {"my personal mail", std::pair{"edge", "Default"}},
      {"ΕΛΛΗΝΙΚΆ news", std::pair{"edge", "Profile 1"}},  // Unicode lower case
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_profile_in_prompt(c.request, config_);
    // Has to stop the test on a mismatch, since the comparison below dereferences both optionals.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.request;
    if (found) {
      EXPECT_EQ(std::pair(found->browser, found->id), *c.found) << c.request;
    }
  }
}

TEST_F(ProfileCatalogues, AnswersTheFrontEndWithKeysInOrder) {
  // "user_name" comes before "name" here, yet the answer must give id, name, email: an order that
  // is neither the file's nor the alphabet's.
  write_file(chrome_catalogue(), R"({"profile":{"info_cache":{"Default":{"user_name":"a@b.c","name":"Me"},
      "Guest Profile":{}}}})");
  write_file(edge_catalogue(), kEdgeCatalogue);
  EXPECT_EQ(
      to_json_text(chrome_profiles_answer(config_).value()),
      R"([{"id":"Default","name":"Me","email":"a@b.c"},{"id":"Guest Profile","name":"Guest Profile","email":""}])");
  // "Guest Profile" appears in the Chrome answer above but is filtered out of this one, where each
  // entry starts with its browser.
  EXPECT_EQ(to_json_text(browser_profiles_answer(config_)),
            R"([{"browser":"chrome","id":"Default","name":"Me","email":"a@b.c"},)"
            R"({"browser":"edge","id":"Default","name":"Edge Me","email":""}])");
  fs::remove_all(config_);
  // With no catalogue at all the front end still gets an array, not null or an error.
  EXPECT_EQ(to_json_text(browser_profiles_answer(config_)), "[]");
}

}  // namespace
}  // namespace dorv
