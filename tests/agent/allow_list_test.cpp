/*
 * Checks the rules that decide which actions may run, which names and texts may be saved, and when
 * a request asks for a save to the downloads folder. The tests are tables whose rows sit on both
 * sides of a limit, so moving a limit by one changes a result. Text files are checked twice:
 * through is_action_allowed as a Savetext action, and directly through validate_text_file_name,
 * where the refusal sentence is compared too. The functions are called with plain values, so no
 * file is written and no action is carried out.
 */
#include "agent/allow_list.h"
#include "support/repeated_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

using namespace actions;

// One sentence covers refusals of the name and of the content, so the tests cannot tell from it
// which rule was broken.
constexpr const char* kBadTextFile =
    "Use a plain .txt filename and text under 200 KB; paths and reserved names are not allowed.";

using test::repeated;

// One action with the area it is judged against. The size matters to the click rows; the project
// rows pass 0 by 0 to show that an empty area does not refuse other actions.
struct AllowCase {
  const char* name;
  Action action;
  bool allowed;
  // With these defaults the last valid click is at 1919, 1079, because coordinates start at 0 and
  // the width and height themselves lie outside.
  std::int32_t width = 1920;
  std::int32_t height = 1080;
};

// Names are compared exactly, with no trimming or change of case: "chrome" passes, "Chrome" and "
// notepad" do not. Ranges include both ends: 100 to 3000 for wait, -10 to 10 for scroll. Typed
// text is limited to 2,000 characters rather than bytes, so 2,000 four-byte characters pass at
// 8,000 bytes while 2,001 single-byte letters do not.
TEST(IsActionAllowed, LetsOnlyTheFixedListThroughExactly) {
  const AllowCase cases[] = {
      {"app chrome", Openapp{"chrome"}, true},
      {"app calculator", Openapp{"calculator"}, true},
      {"app Chrome", Openapp{"Chrome"}, false},
      {"app chrome.exe", Openapp{"chrome.exe"}, false},
      {"app with a blank", Openapp{" notepad"}, false},
      {"app cmd", Openapp{"cmd"}, false},
      {"https address", Openurl{"https://example.com/path"}, true},
      {"http address", Openurl{"http://example.com/"}, false},
      {"address with a password", Openurl{"https://user:pw@example.com/"}, false},
      {"hotkey CTRL+SHIFT+S", Hotkey{"CTRL+SHIFT+S"}, true},
      {"hotkey F5", Hotkey{"F5"}, true},
      {"hotkey WIN", Hotkey{"WIN"}, true},
      {"hotkey ALT+LEFT", Hotkey{"ALT+LEFT"}, true},
      {"hotkey ctrl+s", Hotkey{"ctrl+s"}, false},
      {"hotkey CTRL+C", Hotkey{"CTRL+C"}, false},
      {"hotkey CTRL+V", Hotkey{"CTRL+V"}, false},
      {"hotkey ALT+F4", Hotkey{"ALT+F4"}, false},
      {"hotkey CTRL+W", Hotkey{"CTRL+W"}, false},
      {"key Enter", Key{"Enter"}, true},
      {"key ArrowRight", Key{"ArrowRight"}, true},
      {"key enter", Key{"enter"}, false},
      {"key F5", Key{"F5"}, false},
      {"wait 99", Wait{99}, false},
      {"wait 100", Wait{100}, true},
      {"wait 3000", Wait{3000}, true},
      {"wait 3001", Wait{3001}, false},
      {"wait huge", Wait{UINT64_MAX}, false},
      {"click at the origin of a 1 by 1 area", Click{0, 0}, true, 1, 1},
      {"click at the last pixel", Click{1919, 1079}, true},
      {"click at x = width", Click{1920, 0}, false},
      {"click at y = height", Click{0, 1080}, false},
      {"click left of the area", Click{-1, 5}, false},
      {"click with width 0", Click{0, 0}, false, 0, 1},
      {"click with height 0", Click{0, 0}, false, 1, 0},
      {"click with negative bounds", Click{0, 0}, false, -1, -1},
      {"type empty", Type{""}, false},
      {"type 2,000 four-byte characters", Type{repeated("\xF0\x9F\x98\x80", 2000)}, true},
      {"type 2,001 letters", Type{std::string(2001, 'a')}, false},
      {"scroll -10", Scroll{-10}, true},
      {"scroll 10", Scroll{10}, true},
      {"scroll -11", Scroll{-11}, false},
      {"scroll 11", Scroll{11}, false},
      {"savetext report.txt", Savetext{"report.txt", std::string(200'000, 'x')}, true},
      {"savetext too long", Savetext{"report.txt", std::string(200'001, 'x')}, false},
      {"savetext notes.md", Savetext{"notes.md", "x"}, false},
      {"savetext behind a right-to-left override", Savetext{"rtl\u202Etxt.exe.txt", "x"}, false},
      {"project that passes its rules", Project{"site", {{"index.html", "<p>"}}}, true, 0, 0},
      {"project without files", Project{"site", {}}, false, 0, 0},
  };
  for (const AllowCase& c : cases) EXPECT_EQ(is_action_allowed(c.action, c.width, c.height), c.allowed) << c.name;
}

// The name may take 160 bytes with its extension: 156 letters plus ".txt" fit, 157 do not.
// Reserved device names are matched without regard to case against the part before the first dot,
// so "aux.log.txt" is refused, while "console.txt", "com0.txt" and "lpt10.txt" pass because the
// whole part must match. The control-character names are split into two literals because a hex
// escape would otherwise take in the following "b".
TEST(ValidateTextFileName, AcceptsOnlyPlainTxtNamesAndSmallTexts) {
  const struct {
    std::string name;
    // A std::string so that a row can hold a zero byte inside the text; a plain C string would end
    // at the "a" of that row and look acceptable.
    std::string content;
    bool accepted;
  } cases[] = {
      {"report.txt", "x", true},
      {"NOTES.TXT", "", true},
      {"notes.Txt", "", true},
      {"com0.txt", "", true},
      {"lpt10.txt", "", true},
      {"console.txt", "", true},
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85.txt", "", true},
      {std::string(156, 'n') + ".txt", "", true},  // 160 bytes
      {std::string(157, 'n') + ".txt", "", false},
      {"", "", false},
      {".txt", "", false},
      {".hidden.txt", "", false},
      {"notes.md", "", false},
      {"notes.txt.md", "", false},
      {"a/b.txt", "", false},
      {"a\\b.txt", "", false},
      {"a:b.txt", "", false},
      {"a*b.txt", "", false},
      {"a?b.txt", "", false},
      {"a|b.txt", "", false},
      {"a<b>.txt", "", false},
      {"a\"b.txt", "", false},
      {"a\tb.txt", "", false},
      {"a\xC2\x85"
       "b.txt",
       "", false},  // next line
      {"a\x7F"
       "b.txt",
       "", false},
      {"AUX.txt", "", false},
      {"aux.log.txt", "", false},
      {"con.txt", "", false},
      {"Con.backup.txt", "", false},
      {"nul.txt", "", false},
      {"COM9.txt", "", false},
      {"lpt1.txt", "", false},
      {"report.txt", std::string(200'000, 'x'), true},
      {"report.txt", std::string(200'001, 'x'), false},
      {"report.txt", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto checked = validate_text_file_name(c.name, c.content);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    // The error is read just for refused names, as an accepted result holds none.
    if (!checked) {
      EXPECT_EQ(checked.error(), kBadTextFile);
    }
  }
}

// A save name that reads differently from what it is: bidirectional controls turn
// "rtl\u202Etxt.exe.txt" into a name that shows as ending in ".exe", and zero-width characters
// make look-alikes of names. Each is refused wherever it stands; characters beside the ranges,
// and right-to-left letters themselves, still pass.
TEST(ValidateTextFileName, RefusesBidiControlsAndZeroWidthCharacters) {
  // Accepted rows sit directly beside refused ones, such as U+2065 before U+2066 and U+206A after
  // U+2069, so a range widened by one character shows up as a failure.
  const struct {
    const char* character;
    bool accepted;
  } cases[] = {
      {"\u202A", false},
      {"\u202B", false},
      {"\u202C", false},
      {"\u202D", false},
      {"\u202E", false},
      {"\u2066", false},
      {"\u2067", false},
      {"\u2068", false},
      {"\u2069", false},
      {"\u200E", false},
      {"\u200F", false},
      {"\u061C", false},
      {"\u200B", false},
      {"\u200C", false},
      {"\u200D", false},
      {"\u2060", false},
      {"\uFEFF", false},
      // Neighbours of the ranges, and an Arabic letter, are ordinary characters of a name.
      {"\u2029", true},
      {"\u202F", true},
      {"\u2065", true},
      {"\u206A", true},
      {"\u200A", true},
      {"\u2061", true},
      {"\u061B", true},
      {"\uFEFE", true},
      {"\u0633", true},
  };
  for (const auto& c : cases) {
    // Tries the character before the misleading ending, at the very start and in the middle of a
    // word. All three names end in ".txt" and pass with an ordinary character in the same place,
    // so a refusal is owed to the character alone.
    for (const std::string& name :
         {std::string("rtl") + c.character + "txt.exe.txt", std::string(c.character) + "notes.txt",
          std::string("no") + c.character + "tes.txt"}) {
      auto checked = validate_text_file_name(name, "x");
      EXPECT_EQ(checked.has_value(), c.accepted) << name;
      if (!checked) {
        EXPECT_EQ(checked.error(), kBadTextFile) << name;
      }
    }
  }
}

// Either kind of word alone is not enough: "download the report" and "save the report" both give
// false. Latin letters match in any case, and the two words may come from different languages, as
// in the row that joins a Persian save word with "download". Persian words are matched by code
// point, so U+064A does not stand in for U+06CC.
TEST(WantsSaveToDownloads, NeedsASaveWordAndADownloadWord) {
  const std::pair<const char*, bool> cases[] = {
      {"Save this to my Downloads folder", true},
      {"SAVE IT IN DOWNLOADS", true},
      {"download the report", false},
      {"save the report", false},
      {"\u0627\u06CC\u0646 \u0631\u0627 \u062F\u0631 \u062F\u0627\u0646\u0644\u0648\u062F "
       "\u0630\u062E\u06CC\u0631\u0647 \u06A9\u0646",
       true},
      {"\u0633\u06CC\u0648 \u06A9\u0646 \u062A\u0648 download", true},
      // The save words spelled with ARABIC LETTER YEH do not match.
      {"\u0630\u062E\u064A\u0631\u0647 \u062F\u0627\u0646\u0644\u0648\u062F", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(wants_save_to_downloads(text), expected) << text;
}

}  // namespace
}  // namespace dorv
