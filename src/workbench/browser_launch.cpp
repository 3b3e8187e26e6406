/*
 * Starts Chrome or Edge detached, or hands an address to the default-browser opener, and keeps the
 * choice between these ways. Both launching methods check the browser key first, then resolve the
 * executable, build the argument list and start it. The two methods that follow the choice take
 * one copy of it from BrowserChoiceState and act on that, so a change made meanwhile does not
 * affect a launch under way.
 */
#include "workbench/browser_launch.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "common/https_url.h"
#include "platform/known_folders.h"
#include "workbench/browser_profiles.h"
#include "workbench/tool_runner.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;

// Shares the application-data folder with the rest of the program (see the shell's app_data_dir).
constexpr std::string_view kApplicationFolder = "app.dorv.companion";

// Exact and case-sensitive: "Chrome" is refused. own_browser_folder uses the accepted key as a
// folder name, so no other text can become part of that path.
bool is_browser_name(std::string_view browser) { return browser == "chrome" || browser == "edge"; }

// The own browser keeps cookies and sign-ins: the folder it owns is for this user alone.
bool prepare_private_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return false;
  // The mode is given at creation, so there is no moment in which a new folder is open to other
  // users. An existing entry is accepted here, and the next line then rules out a plain file of
  // that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return fs::is_directory(folder, error);
}

// The launch error itself says nothing the user could act on.
}  // namespace

void BrowserChoiceState::replace(BrowserChoice choice) {
  auto guard = choice_.lock();
  if (!guard) return;
  **guard = std::move(choice);
}

void BrowserChoiceState::set_profile(std::string browser, std::string profile) {
  replace({BrowserChoice::Kind::Profile, std::move(browser), std::move(profile)});
}

void BrowserChoiceState::set_own(std::string browser) { replace({BrowserChoice::Kind::Own, std::move(browser), {}}); }

void BrowserChoiceState::clear() { replace({}); }

// True only for the moment of the call, since another thread may change the choice afterwards.
// Code that acts on the choice should take one current() and use that copy.
bool BrowserChoiceState::has_choice() { return current().kind != BrowserChoice::Kind::None; }

BrowserChoice BrowserChoiceState::current() {
  auto guard = choice_.lock();
  if (!guard) return {};
  return **guard;
}

std::optional<fs::path> default_own_browser_root() {
  auto folder = application_data_folder(kApplicationFolder);
  if (!folder) return std::nullopt;
  return *folder / "Browser";
}

BrowserLauncher::BrowserLauncher(ToolPathResolver resolve_executable, std::optional<fs::path> own_browser_root,
                                 DefaultBrowserOpener open_default)
    : resolve_executable_(std::move(resolve_executable)),
      own_browser_root_(std::move(own_browser_root)),
      open_default_(std::move(open_default)) {}

std::optional<fs::path> BrowserLauncher::own_browser_folder(std::string_view browser) const {
  if (!own_browser_root_ || !is_browser_name(browser)) return std::nullopt;
  // Each browser gets a subfolder of its own, such as Browser/edge, so the two never share user
  // data.
  return *own_browser_root_ / browser;
}

Status BrowserLauncher::open_in_browser_profile(std::string_view browser, std::string_view profile,
                                                std::optional<std::string_view> url) const {
  if (!is_browser_name(browser) || !is_valid_profile_name(profile)) return failure("Choose a valid browser profile.");
  auto executable = TRY(resolve_executable_(browser));
  // Flag and value form one list element, so the profile "Profile 1" gives
  // --profile-directory=Profile 1 with no quotes added.
  std::vector<std::string> arguments{"--profile-directory=" + std::string(profile)};
  if (url) {
    // Checked before the launch: a refused address returns here and no browser starts, not even
    // without a page.
    TRY(validate_https_url(*url));
    arguments.emplace_back(*url);
  }
  if (!launch_detached({executable, std::move(arguments), std::nullopt})) return failure("The browser could not open.");
  return {};
}

Status BrowserLauncher::open_own_browser(std::string_view browser, std::optional<std::string_view> url,
                                         BrowserWindow window) const {
  if (!is_browser_name(browser)) return failure("Choose Chrome or Edge for Dorv's browser.");
  const auto folder = own_browser_folder(browser);
  if (!folder) return failure("Dorv's browser needs Windows");
  if (!prepare_private_folder(*folder)) return failure("Could not prepare Dorv's browser");
  auto executable = TRY(resolve_executable_(browser));
  std::vector<std::string> arguments{"--user-data-dir=" + folder->string()};
  // open_browser_choice asks for New because it has no page to show; links come with Any and leave
  // the window to the browser.
  if (window == BrowserWindow::New) arguments.emplace_back("--new-window");
  arguments.emplace_back("--no-first-run");
  if (url) {
    TRY(validate_https_url(*url));
    arguments.emplace_back(*url);
  }
  if (!launch_detached({executable, std::move(arguments), std::nullopt}))
    return failure("Dorv's browser could not open.");
  return {};
}

Status BrowserLauncher::open_in_default_browser(std::string_view url) const { return open_default_(url); }

Status BrowserLauncher::open_url_with_browser_choice(BrowserChoiceState& choice, std::string_view url) const {
  // The default-browser way passes the address straight to the opener, so it is checked here for
  // every kind of choice; the other two ways check it again themselves.
  TRY(validate_https_url(url));
  const BrowserChoice chosen = choice.current();
  switch (chosen.kind) {
    case BrowserChoice::Kind::None: return open_in_default_browser(url);
    case BrowserChoice::Kind::Own: return open_own_browser(chosen.browser, url, BrowserWindow::Any);
    case BrowserChoice::Kind::Profile: return open_in_browser_profile(chosen.browser, chosen.profile, url);
  }
  // Each kind returns above, so only a value outside the enum gets here, and it is treated like no
  // choice.
  return open_in_default_browser(url);
}

Status BrowserLauncher::open_browser_choice(BrowserChoiceState& choice) const {
  const BrowserChoice chosen = choice.current();
  switch (chosen.kind) {
    case BrowserChoice::Kind::None: return {};
    case BrowserChoice::Kind::Own: return open_own_browser(chosen.browser, std::nullopt, BrowserWindow::New);
    case BrowserChoice::Kind::Profile: return open_in_browser_profile(chosen.browser, chosen.profile, std::nullopt);
  }
  return {};
}

Json browser_engines_answer(const ToolPathResolver& resolve_executable) {
  Json engines = Json::array();
  for (const char* browser : {"chrome", "edge"}) {
    // A browser that cannot be resolved is left out and its message dropped; with neither found
    // the answer is an empty array, not an error.
    if (resolve_executable(browser)) engines.push_back(browser);
  }
  return engines;
}

}  // namespace dorv
