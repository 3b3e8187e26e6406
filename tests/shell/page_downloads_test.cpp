// Where a file the page hands over is saved: its own name, reduced to a plain file name, and never
// the name of a file that is already there.
#include <gtest/gtest.h>

#include <set>

#include "shell/webkit/page_downloads.h"

namespace dorv::shell {
namespace {

TEST(PageDownloads, NameIsPlainAndNeverTaken) {
  const std::filesystem::path folder = "/home/me/Downloads";
  struct Case {
    const char* what;
    std::string suggested;
    std::set<std::string> taken;
    std::string saved;
  };
  const Case cases[] = {
      {"a free name", "Dorv-Memory.txt", {}, "Dorv-Memory.txt"},
      {"a taken name", "Dorv-Memory.txt", {"Dorv-Memory.txt"}, "Dorv-Memory (1).txt"},
      {"several taken", "Dorv-Memory.txt", {"Dorv-Memory.txt", "Dorv-Memory (1).txt"}, "Dorv-Memory (2).txt"},
      {"no extension", "notes", {"notes"}, "notes (1)"},
      {"a path that climbs out", "../../.bashrc", {}, ".bashrc"},
      {"a path inside", "sub/report.json", {}, "report.json"},
      {"no name at all", "", {}, "download"},
      {"a bare parent", "..", {}, "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = free_download_path(folder, c.suggested, [&](const std::filesystem::path& candidate) {
      return candidate.parent_path() == folder && c.taken.contains(candidate.filename().string());
    });
    EXPECT_EQ(path, folder / c.saved);
  }
}

TEST(PageDownloads, OnlyThePagesOwnBlobsAreDownloads) {
  EXPECT_TRUE(is_own_blob("blob:dorv://localhost/6f1c2a4e-0000-4000-8000-000000000000", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob("blob:https://example.com/6f1c2a4e", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob("blob:dorv://localhost.example.com/6f1c2a4e", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob("dorv://localhost/index.html", "dorv://localhost"));
  EXPECT_FALSE(is_own_blob(nullptr, "dorv://localhost"));
}

}  // namespace
}  // namespace dorv::shell
