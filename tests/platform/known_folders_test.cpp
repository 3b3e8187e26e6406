/*
 * Checks how the home, config, data and application folders follow from HOME and the XDG
 * variables. The table test hands the functions a reader backed by a map, so its results do not
 * depend on the machine it runs on. The last test leaves the reader out and compares with the real
 * process environment instead.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace dorv {
namespace {

using Folder = std::optional<std::filesystem::path>;

struct FolderCase {
  const char* name;
  // A name left out of the map reads as unset, while one mapped to "" reads as set but empty; the
  // table tries both.
  std::map<std::string, std::string> environment;
  Folder home;
  Folder config;
  Folder data;
};

TEST(KnownFolders, TakeAbsoluteXdgFoldersElseTheOnesUnderHome) {
  const FolderCase cases[] = {
      {"nothing set", {}, std::nullopt, std::nullopt, std::nullopt},
      {"home only", {{"HOME", "/home/ada"}}, "/home/ada", "/home/ada/.config", "/home/ada/.local/share"},
      {"both XDG folders",
       {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       "/home/ada",
       "/cfg",
       "/data"},
      {"XDG folders without a home",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
       std::nullopt,
       "/cfg",
       "/data"},
      {"relative XDG folders are ignored",
       {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"}},
       "/home/ada",
       "/home/ada/.config",
       "/home/ada/.local/share"},
      {"empty XDG folders are ignored",
       {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/home/ada",
       "/home/ada/.config",
       "/home/ada/.local/share"},
      {"a relative home is no home", {{"HOME", "home/ada"}}, std::nullopt, std::nullopt, std::nullopt},
      {"an empty home is no home", {{"HOME", ""}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const FolderCase& c : cases) {
    const EnvironmentReader environment = [&c](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(home_folder(environment), c.home) << c.name;
    EXPECT_EQ(user_config_folder(environment), c.config) << c.name;
    EXPECT_EQ(user_data_folder(environment), c.data) << c.name;
    // With data at /data this expects /data/app.dorv.companion; with no data folder it expects
    // none, not a bare relative path. The explicit Folder gives both branches of the conditional a
    // common type.
    const Folder application = c.data ? Folder(*c.data / "app.dorv.companion") : std::nullopt;
    EXPECT_EQ(application_data_folder("app.dorv.companion", environment), application) << c.name;
  }
}

// A default-constructed reader must give no folder even when the process has HOME set, so it
// differs from leaving the argument out.
TEST(KnownFolders, AnAbsentReaderKnowsNoFolder) {
  EXPECT_EQ(home_folder(EnvironmentReader{}), std::nullopt);
  EXPECT_EQ(user_data_folder(EnvironmentReader{}), std::nullopt);
}

TEST(KnownFolders, ReadTheProcessEnvironmentByDefault) {
  // The test session sets fresh absolute XDG folders; without them there is nothing to compare.
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The null tests come before the dereferences, and an empty value fails the '/' test too.
  if (!data || *data != '/' || !config || *config != '/') GTEST_SKIP() << "no absolute XDG folders in this session";
  EXPECT_EQ(user_data_folder(), std::filesystem::path(data));
  EXPECT_EQ(user_config_folder(), std::filesystem::path(config));
}

}  // namespace
}  // namespace dorv
