/*
 * Pins down the exact verdict of validate_project on a project's name, file count, paths and
 * contents, and the JSON that write_project_files_field emits. Most cases go through message_of,
 * which folds success and failure into one string, so a table can pair an input with "ok" or with
 * a full error text. one_file supplies a project that varies in one path or content while the rest
 * stays valid. Since whole messages are compared, inputs that break two rules also fix the order
 * of the checks.
 */
#include "workbench/project_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorv {
namespace {

constexpr const char* kBadName = "Use a short project name containing only letters, numbers, - or _.";
// The literal is split after the dash's three UTF-8 bytes because a hex escape takes in every hex
// digit that follows: joined up, \x93 and 30 would be read as one oversized escape.
constexpr const char* kBadCount =
    "A project needs 1\xE2\x80\x93"
    "30 files.";
constexpr const char* kInvalidPath = "Invalid project path.";
constexpr const char* kUnsafePath = "Unsafe or reserved project path.";
constexpr const char* kUnsupported = "Only unique web-source file paths are supported in this alpha.";
constexpr const char* kTooLarge = "Project content exceeds the allowed limits.";

std::string message_of(std::string_view name, const std::vector<ProjectFile>& files) {
  auto checked = validate_project(name, files);
  return checked ? std::string("ok") : checked.error();
}

std::vector<ProjectFile> one_file(std::string path, std::string content = "x") {
  return {{std::move(path), std::move(content)}};
}

TEST(ProjectRules, NameIsShortAsciiLettersDigitsDashAndUnderscore) {
  const std::pair<std::string, const char*> cases[] = {
      {std::string(60, 'a'), "ok"}, {"My-site_2", "ok"},   {std::string(61, 'a'), kBadName}, {"", kBadName},
      {"my site", kBadName},        {"my.site", kBadName}, {"caf\xC3\xA9", kBadName},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(message_of(name, one_file("index.html")), expected) << name;
}

TEST(ProjectRules, NeedsOneToThirtyFilesAndTestsTheNameFirst) {
  std::vector<ProjectFile> thirty, thirty_one;
  for (int i = 0; i < 31; ++i) {
    (i < 30 ? thirty : thirty_one).push_back({"f" + std::to_string(i) + ".txt", "x"});
  }
  // Until here thirty_one holds just f30.txt; adding f0 to f29 gives 31 distinct valid paths, so
  // the count is the one rule broken.
  thirty_one.insert(thirty_one.end(), thirty.begin(), thirty.end());
  EXPECT_EQ(message_of("site", thirty), "ok");
  EXPECT_EQ(message_of("site", thirty_one), kBadCount);
  EXPECT_EQ(message_of("site", {}), kBadCount);
  EXPECT_EQ(message_of("bad name", {}), kBadName);
}

TEST(ProjectRules, PathsAreSafeWebSourcesInsideTheFolder) {
  // The device-name rows mark out the rule. Case is ignored, a folder counts as much as a file,
  // and the part before the first dot decides, so con.backup.txt is refused while com0, lpt10 and
  // console pass.
  const std::pair<std::string, const char*> cases[] = {
      {"index.html", "ok"},
      {"css/site.css", "ok"},
      {"js/app.js", "ok"},
      {"README.md", "ok"},
      {"static.files/list.json", "ok"},
      {"img/logo.svg", "ok"},
      {"notes.txt", "ok"},
      {"INDEX.HTML", "ok"},
      {"page..html", "ok"},
      {"com0.js", "ok"},
      {"lpt10.js", "ok"},
      {"console.js", "ok"},
      {std::string(175, 'a') + ".html", "ok"},  // 180 bytes
      {"/index.html", kInvalidPath},
      {"a\\b.html", kInvalidPath},
      {"c:index.html", kInvalidPath},
      {std::string(176, 'a') + ".html", kInvalidPath},  // 181 bytes
      {"../index.html", kUnsafePath},
      {"./index.html", kUnsafePath},
      {".hidden.css", kUnsafePath},
      {"a//b.html", kUnsafePath},
      {"dir/", kUnsafePath},
      {"", kUnsafePath},
      {"my page.html", kUnsafePath},
      {"page.", kUnsafePath},
      {"nul.txt", kUnsafePath},
      {"Com1.js", kUnsafePath},
      {"LPT9/readme.md", kUnsafePath},
      {"aux/site.css", kUnsafePath},
      {"con.backup.txt", kUnsafePath},
      {"caf\xC3\xA9.html", kUnsafePath},
      {"app.ts", kUnsupported},
      {"image.png", kUnsupported},
      {"Makefile", kUnsupported},
      {"index.html.bak", kUnsupported},
      {"css.d/style", kUnsupported},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(message_of("site", one_file(path)), expected) << path;
}

TEST(ProjectRules, PathsAreUniqueIgnoringAsciiCase) {
  EXPECT_EQ(message_of("site", {{"Index.html", "a"}, {"index.html", "b"}}), kUnsupported);
  EXPECT_EQ(message_of("site", {{"Index.html", "a"}, {"index.HTML", "b"}}), kUnsupported);
  EXPECT_EQ(message_of("site", {{"a/index.html", "a"}, {"b/index.html", "b"}}), "ok");
  // Each file passes all its tests before the next is looked at.
  EXPECT_EQ(message_of("site", {{"index.html", std::string(200'001, 'x')}, {"../x.html", "y"}}), kTooLarge);
}

TEST(ProjectRules, ContentStaysWithinItsLimits) {
  const std::string full(200'000, 'x');
  EXPECT_EQ(message_of("site", one_file("a.txt", full)), "ok");
  EXPECT_EQ(message_of("site", one_file("a.txt", full + "x")), kTooLarge);
  // The explicit length 3 keeps the NUL and the b; without it the string would end at "a" and be
  // accepted. A NUL gets the same message as excess size.
  EXPECT_EQ(message_of("site", one_file("a.txt", std::string("a\0b", 3))), kTooLarge);
  EXPECT_EQ(message_of("site", one_file("a.txt", "")), "ok");

  std::vector<ProjectFile> five;
  for (int i = 0; i < 5; ++i) five.push_back({"f" + std::to_string(i) + ".txt", full});
  EXPECT_EQ(message_of("site", five), "ok");  // 1,000,000 bytes in all
  // The extra byte takes one file to 200,001 and the total to 1,000,001; the refusal must come
  // wherever in the list that file stands.
  for (int i = 0; i < 5; ++i) {
    auto more = five;
    more[i].content.push_back('x');
    EXPECT_EQ(message_of("site", more), kTooLarge) << i;
  }
}

TEST(ProjectFiles, WriteAsPathThenContent) {
  std::string out;
  CompactJsonWriter writer(out);
  writer.begin_object();
  const std::vector<ProjectFile> files = {{"a.html", "<p>\"hi\"</p>\n"}, {"b/c.css", ""}};
  // The call adds one key with its array to an object that is already open, so begin_object and
  // end_object have to surround it.
  write_project_files_field(writer, files);
  writer.end_object();
  EXPECT_EQ(out, R"({"files":[{"path":"a.html","content":"<p>\"hi\"</p>\n"},{"path":"b/c.css","content":""}]})");
  out.clear();
  CompactJsonWriter empty(out);
  empty.begin_object();
  write_project_files_field(empty, {});
  empty.end_object();
  EXPECT_EQ(out, R"({"files":[]})");
}

}  // namespace
}  // namespace dorv
