/*
 * Checks how resolve_tool_path turns a tool name into a program path: it accepts six names, looks
 * in install places, and for git, gh and cursor goes on to the folders of PATH. The fixture gives
 * the search a root of its own and a map in place of the process environment, so a test sets the
 * scene by creating files and filling variables_ before it calls resolve. Search places are built
 * afresh for each call, so later changes in a test count at the next lookup.
 */
#include "workbench/tool_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "support/temp_folder.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

// A found path is wrapped in marker text, so an unexpected success cannot equal an error message
// and shows the path in the test output.
std::string message_of(const Result<fs::path>& result) {
  return result ? std::string("<found ") + result->string() + ">" : result.error();
}

std::string not_installed_message(std::string_view name) {
  return std::string(name) + " is not installed in a supported location. Install it or use desktop mode.";
}

// A search over a root and environment of the test's own: nothing of this machine's installs.
class ToolPaths : public ::testing::Test {
 protected:
  // Parent folders come first because an ofstream does not create them. Passing other permissions
  // yields a file that exists but cannot be run.
  fs::path make_file(const fs::path& path, fs::perms permissions = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, permissions);
    return path;
  }
  fs::path folder(const std::string& name) {
    fs::create_directories(temp_ / name);
    return temp_ / name;
  }
  Result<fs::path> resolve(std::string_view name) {
    // The callback reads variables_ when it is called and holds a pointer to the fixture, so it
    // must not outlive it. An absent key gives nullopt, which differs from a variable set to an
    // empty string.
    ToolSearchPlaces places{.root = root_, .variable = [this](const char* key) -> std::optional<std::string> {
                              auto found = variables_.find(key);
                              if (found == variables_.end()) return std::nullopt;
                              return found->second;
                            }};
    return resolve_tool_path(name, places);
  }

  // Members are initialised in the order they are declared, so temp_ has to stand before root_,
  // which is built from it.
  test::TempFolder temp_{"dorv-tool-paths"};
  const fs::path root_ = temp_ / "root";
  std::map<std::string, std::string> variables_;
};

TEST_F(ToolPaths, RefusesEveryNameOutsideTheSixBeforeLookingAnywhere) {
  // With git at an install place and Git on PATH, a search that ignored case or passed unknown
  // names on would find something here. The trailing space in "powershell " shows that names are
  // not trimmed.
  make_file(root_ / "usr/bin/git");
  variables_["PATH"] = folder("bin").string();
  make_file(temp_ / "bin" / "Git");
  for (std::string_view name : {"Git", "GIT", "pwsh", "msedge", "", "git.exe", "google-chrome", "powershell "}) {
    auto resolved = resolve(name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error(), "Unsupported executable") << name;
  }
}

TEST_F(ToolPaths, NamesTheToolAsPassedWhenNothingIsInstalled) {
  variables_["PATH"] = folder("empty").string();
  variables_["HOME"] = folder("home").string();
  for (std::string_view name : {"powershell", "git", "gh", "cursor", "edge", "chrome"}) {
    auto resolved = resolve(name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error(), not_installed_message(name));
  }
}

TEST_F(ToolPaths, FindsEachToolAtItsInstallPlace) {
  struct Case {
    std::string_view name;
    std::string_view relative_path;
  };
  for (const Case& c : {Case{"powershell", "opt/microsoft/powershell/7/pwsh"}, Case{"powershell", "usr/bin/pwsh"},
                        Case{"git", "usr/bin/git"}, Case{"git", "usr/local/bin/git"}, Case{"gh", "usr/bin/gh"},
                        Case{"cursor", "usr/share/cursor/bin/cursor"}, Case{"edge", "opt/microsoft/msedge/msedge"},
                        Case{"chrome", "usr/bin/google-chrome"}, Case{"chrome", "opt/google/chrome/chrome"},
                        Case{"chrome", "usr/bin/chromium"}}) {
    // Emptying the root leaves one candidate per case, so a leftover from an earlier row cannot
    // satisfy the lookup.
    fs::remove_all(root_);
    const fs::path installed = make_file(root_ / c.relative_path);
    auto resolved = resolve(c.name);
    ASSERT_TRUE(resolved) << c.relative_path << ": " << resolved.error();
    EXPECT_EQ(*resolved, installed);
  }
}

TEST_F(ToolPaths, PrefersTheEarlierInstallPlace) {
  make_file(root_ / "usr/bin/chromium");
  const fs::path chrome = make_file(root_ / "usr/bin/google-chrome");
  // The less preferred program was created first, so creation order cannot explain the result. A
  // failed lookup becomes an empty path and fails the comparison.
  EXPECT_EQ(resolve("chrome").value_or(""), chrome);

  const fs::path microsoft = make_file(root_ / "opt/microsoft/powershell/7/pwsh");
  make_file(root_ / "usr/bin/pwsh");
  EXPECT_EQ(resolve("powershell").value_or(""), microsoft);
}

TEST_F(ToolPaths, SearchesPathOnlyForGitGhAndCursorAndOnlyAfterTheInstallPlaces) {
  const fs::path tools = folder("tools");
  variables_["PATH"] = tools.string();
  for (std::string_view name : {"git", "gh", "cursor", "pwsh", "microsoft-edge", "google-chrome", "chromium"}) {
    make_file(tools / name);
  }
  EXPECT_EQ(resolve("git").value_or(""), tools / "git");
  EXPECT_EQ(resolve("gh").value_or(""), tools / "gh");
  EXPECT_EQ(resolve("cursor").value_or(""), tools / "cursor");
  EXPECT_EQ(message_of(resolve("powershell")), not_installed_message("powershell"));
  EXPECT_EQ(message_of(resolve("edge")), not_installed_message("edge"));
  EXPECT_EQ(message_of(resolve("chrome")), not_installed_message("chrome"));

  // The copies in tools are still on PATH, so these two lookups show that an install place wins
  // over it.
  const fs::path packaged = make_file(root_ / "usr/bin/git");
  EXPECT_EQ(resolve("git").value_or(""), packaged);
  const fs::path editor = make_file(root_ / "usr/bin/cursor");
  EXPECT_EQ(resolve("cursor").value_or(""), editor);
}

TEST_F(ToolPaths, WalksPathInOrderSkippingRelativeEntriesFoldersAndFilesThatCannotRun) {
  const fs::path first = folder("first");
  const fs::path second = folder("second");
  const fs::path third = folder("third");
  fs::create_directories(first / "gh");  // a folder of that name is no program
  make_file(second / "gh", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path found = make_file(third / "gh");
  // The double colon makes an empty entry. The walk passes a folder named gh, that empty entry and
  // a gh without execute permission before it reaches the third folder.
  variables_["PATH"] = first.string() + "::" + second.string() + ":" + third.string();
  EXPECT_EQ(resolve("gh").value_or(""), found);

  // A relative entry would name whatever folder the program happens to run in.
  const fs::path current = fs::current_path();
  // The current folder is changed so that both relative entries really lead to a runnable git;
  // otherwise the refusal would prove nothing.
  fs::current_path(temp_.path());
  make_file(temp_ / "relative" / "git");
  variables_["PATH"] = "relative:./relative";
  auto relative = resolve("git");
  // The current folder belongs to the whole process, so it is restored before an assertion can
  // leave the test early.
  fs::current_path(current);
  ASSERT_FALSE(relative);
  EXPECT_EQ(message_of(relative), not_installed_message("git"));
}

TEST_F(ToolPaths, FollowsLinksToTheProgram) {
  const fs::path real = make_file(temp_ / "cellar" / "gh-2.40");
  fs::create_directories(root_ / "usr/bin");
  fs::create_symlink(real, root_ / "usr/bin/gh");
  // The answer is the link's own path, not the file in cellar that it leads to.
  EXPECT_EQ(resolve("gh").value_or(""), root_ / "usr/bin/gh");

  fs::create_directories(root_ / "usr/local/bin");
  fs::create_symlink(temp_ / "missing", root_ / "usr/local/bin/git");
  EXPECT_EQ(message_of(resolve("git")), not_installed_message("git"));
}

TEST_F(ToolPaths, FindsUserInstallsUnderHomeAndGoesOnWithoutHome) {
  const fs::path home = folder("home");
  const fs::path user_gh = make_file(home / ".local/bin/gh");
  variables_["HOME"] = home.string();
  EXPECT_EQ(resolve("gh").value_or(""), user_gh);

  variables_.erase("HOME");
  const fs::path tools = folder("tools");
  const fs::path path_gh = make_file(tools / "gh");
  // The copy under home still exists, so finding this one shows that an unset HOME drops that
  // place and the search continues with PATH.
  variables_["PATH"] = tools.string();
  EXPECT_EQ(resolve("gh").value_or(""), path_gh);
}

TEST_F(ToolPaths, FindsAToolInstalledAfterTheFirstLookup) {
  // The first miss matters: a lookup that remembered failures would not see the file created next.
  EXPECT_FALSE(resolve("edge"));
  const fs::path edge = make_file(root_ / "usr/bin/microsoft-edge");
  EXPECT_EQ(resolve("edge").value_or(""), edge);
}

}  // namespace
}  // namespace dorv
