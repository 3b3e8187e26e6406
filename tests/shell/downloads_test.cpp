/*
 * Checks two rules for files a page hands over: whether a URI names an object made under the
 * page's own origin, and which path a suggested name gets. The second test uses a real temporary
 * folder, so the files already there decide the result.
 */
#include "shell/webkit/downloads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace dorv::shell {
namespace {

TEST(PageDownloads, OnlyThePagesOwnObjectsCountAsItsFiles) {
  struct Case {
    const char* uri;
    bool page_made;
  };
  // A matching prefix is not enough: a slash and an identifier must follow the origin, which rules
  // out localhost.example.com and the bare origin.
  const Case cases[] = {
      {"blob:dorv://localhost/9ac25292-8b6c-4e44-a5b8-4d15ac4fb955", true},
      {"blob:https://example.com/9ac25292", false},
      {"blob:dorv://localhost.example.com/9ac25292", false},
      {"blob:dorv://localhost", false},
      {"dorv://localhost/index.html", false},
      {"data:application/json,{}", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_page_made_object(c.uri, "dorv://localhost"), c.page_made) << (c.uri ? c.uri : "(null)");
  }
}

TEST(PageDownloads, AFileLandsUnderItsOwnNameAndNeverOverAnother) {
  test::TempFolder folder("dorv-downloads");
  // With the plain name and number 2 taken, the expected result is number 3; number 1 is free but
  // not used.
  std::ofstream(folder / "Dorv-Diagnostics.json") << "earlier";
  std::ofstream(folder / "Dorv-Diagnostics (2).json") << "earlier too";
  struct Case {
    const char* suggested;
    const char* lands_as;
  };
  const Case cases[] = {
      {"Dorv-Memory.txt", "Dorv-Memory.txt"},
      {"Dorv-Diagnostics.json", "Dorv-Diagnostics (3).json"},
      {"../../.bashrc", ".bashrc"},
      {"folder\\inner/report.json", "report.json"},
      {"..", "download"},
      {"", "download"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_download_path(folder.path(), c.suggested), folder.path() / c.lands_as) << c.suggested;
  }
}

}  // namespace
}  // namespace dorv::shell
