#pragma once
// Opening web pages: in one of the user's Chrome or Edge profiles, in the program's own browser
// (a user-data folder of its own, apart from the user's profiles), or in the default browser; and the
// process-wide browser choice that a desktop task makes at its start, so that every link the agent
// opens later goes to the same browser.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"
#include "workbench/default_browser.h"

namespace dorv {

// The full path of a tool's executable by its key ("chrome", "edge"), or the message to show.
using ToolPathResolver = std::function<Result<std::filesystem::path>(std::string_view tool_key)>;
// Opens an https address in the desktop's default browser, or says why not.
using DefaultBrowserOpener = std::function<Status(std::string_view url)>;

enum class BrowserWindow { Any, New };

struct BrowserChoice {
  enum class Kind { None, Profile, Own };
  Kind kind = Kind::None;
  std::string browser;  // "chrome" or "edge"; empty for None
  std::string profile;  // the profile directory name, for Profile only
};

// The one browser choice of the process: empty at start, never saved. The lock is held only to copy
// or replace the value, never while a browser starts. When a holder failed while holding it, the
// choice is no longer trusted: setters change nothing and it reads as None.
class BrowserChoiceState {
 public:
  void set_profile(std::string browser, std::string profile);
  void set_own(std::string browser);
  void clear();
  bool has_choice();
  BrowserChoice current();

 private:
  void replace(BrowserChoice choice);
  Guarded<BrowserChoice> choice_;
};

// The parent of the own browser's folders: "Browser" in the program's application-data folder
// ($XDG_DATA_HOME/app.dorv.companion, else ~/.local/share/app.dorv.companion); none without either.
std::optional<std::filesystem::path> default_own_browser_root();

class BrowserLauncher {
 public:
  // `own_browser_root` none stands for a system without a place for user data.
  explicit BrowserLauncher(
      ToolPathResolver resolve_executable,
      std::optional<std::filesystem::path> own_browser_root = default_own_browser_root(),
      DefaultBrowserOpener open_default = [](std::string_view url) {
        return dorv::open_in_default_browser(url, &launch_default_handler);
      });

  // Starts "chrome" or "edge" with --profile-directory=<profile>, then the https address if given.
  Status open_in_browser_profile(std::string_view browser, std::string_view profile,
                                 std::optional<std::string_view> url) const;
  // Starts "chrome" or "edge" on the program's own user-data folder for it (created when missing).
  Status open_own_browser(std::string_view browser, std::optional<std::string_view> url, BrowserWindow window) const;
  Status open_in_default_browser(std::string_view url) const;

  // Opens the address where the choice says: the chosen profile, the own browser or the default one.
  Status open_url_with_browser_choice(BrowserChoiceState& choice, std::string_view url) const;
  // Opens the chosen browser without a page; with no choice nothing is opened.
  Status open_browser_choice(BrowserChoiceState& choice) const;

  // The user-data folder of the own browser of that kind (not created here).
  std::optional<std::filesystem::path> own_browser_folder(std::string_view browser) const;

 private:
  ToolPathResolver resolve_executable_;
  std::optional<std::filesystem::path> own_browser_root_;
  DefaultBrowserOpener open_default_;
};

// The answer of the front-end's browser_engines: the installed browsers, ["chrome"] and/or ["edge"]
// in that order.
Json browser_engines_answer(const ToolPathResolver& resolve_executable);

}  // namespace dorv
