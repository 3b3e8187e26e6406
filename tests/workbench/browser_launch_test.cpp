/*
 * Runs the browser launchers against a shell script that stands in for Chrome or Edge, and
 * compares the command line it received with the expected one. The fixture gives each launcher two
 * callbacks that write down their calls: one resolves a browser key to the script, the other takes
 * the place of the default browser. Started programs run detached, so the script leaves a record
 * folder per start and the tests wait for those records to appear. Refusals are checked through
 * the error text and through the callback logs staying empty. Two plain tests, for checked links
 * and for the list of installed engines, need no process at all.
 */
#include "workbench/browser_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/https_url.h"
#include "support/folder_watch.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"
#include "workbench/default_browser.h"
#include "workbench/tool_runner.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Takes NUL as a terminator, not a separator: "a\0\0" gives "a" and "", and text after the last
// NUL is dropped. That keeps empty arguments and arguments with line breaks intact. A start
// without arguments reads as one empty argument, because printf still applies its format once.
std::vector<std::string> split_on_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// What one start of the fake browser saw.
struct Launch {
  std::vector<std::string> arguments;
  // Kept as raw text, so a failed check can print the whole listing.
  std::string open_descriptors;  // the names in /proc/<pid>/fd, one a line
  bool leads_its_session = false;
};

// A stand-in browser: a script that writes down its arguments, its open descriptors and whether it
// leads a session of its own, one record folder per start, moved into place when complete.
class FakeBrowser {
 public:
  // The order here matters: the records folder must exist before it can be watched, and the watch
  // must be in place before the script can run, or a move could go unseen.
  explicit FakeBrowser(const fs::path& folder) : program_(folder / "fake-browser"), records_(folder / "records") {
    fs::create_directories(records_);
    moved_in_ = std::make_unique<test::FolderWatch>(records_);
    // The script builds its record under a name starting with a dot and renames it at the end, so
    // a reader never takes a half-written one. The arguments must be saved before "set --", which
    // replaces them with the fields of /proc/<pid>/stat. Field 1 is the process id and field 6 the
    // session id, and they are equal only for a session leader. The program's name is field 2, so
    // it must hold no space or the later fields would shift.
    std::ofstream(program_) << "#!/bin/sh\n"
                               "out='"
                            << records_.string()
                            << "'/.$$\n"
                               "mkdir \"$out\"\n"
                               "printf '%s\\0' \"$@\" > \"$out/arguments\"\n"
                               "ls /proc/$$/fd > \"$out/descriptors\"\n"
                               "set -- $(cat /proc/$$/stat)\n"
                               "[ \"$1\" = \"$6\" ] && : > \"$out/session-leader\"\n"
                               "mv \"$out\" '"
                            << records_.string() << "'/$$\n";
    // The temporary stream above is already closed here. Linux refuses to execute a file that is
    // still open for writing, and the script also needs its execute bit.
    fs::permissions(program_, fs::perms::owner_all);
  }

  const fs::path& program() const { return program_; }

  // The starts recorded so far, waiting (generously) until at least `count` have been.
  std::vector<Launch> launches(std::size_t count = 1) const {
    // Each record moved into place is a moment to count again.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The folder is counted afresh on each round and the events only end the wait early, so a
    // record that arrived before this call counts too.
    while (complete_records() < count) {
      // Rounding up turns a remaining 0.4 ms into 1 ms; cutting it to 0 would give up before the
      // deadline. Once time is up, the result is short and the caller's size check fails.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      (void)moved_in_->wait_for(IN_MOVED_TO, test::any_file, left);
    }
    // May hold more than `count` starts, in whatever order the directory yields them, so callers
    // that expect several must sort.
    std::vector<Launch> found;
    for (const auto& entry : fs::directory_iterator(records_)) {
      if (entry.path().filename().string().starts_with(".")) continue;
      found.push_back({split_on_nul(read_file(entry.path() / "arguments")), read_file(entry.path() / "descriptors"),
                       fs::exists(entry.path() / "session-leader")});
    }
    return found;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The empty case
  // is therefore handled below, where front() on an empty list would be undefined.
  std::vector<std::string> only_arguments() const {
    const auto all = launches();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::vector<std::string>{} : all.front().arguments;
  }

 private:
  std::size_t complete_records() const {
    std::size_t count = 0;
    // Each comparison adds 0 or 1, leaving out records still being written under their dot names.
    for (const auto& entry : fs::directory_iterator(records_))
      count += !entry.path().filename().string().starts_with(".");
    return count;
  }

  fs::path program_;
  fs::path records_;
  // Held by pointer so that the constructor can create the folder first and the watch after it.
  std::unique_ptr<test::FolderWatch> moved_in_;  // records_, watched from the start
};

// Carries a query, so the tests also show that "?" and "=" arrive unchanged.
constexpr std::string_view kUrl = "https://example.com/inbox?q=1";

class BrowserLaunch : public ::testing::Test {
 protected:
  // Reads missing_ and program_ at the time of the lookup, so a test may change them at any point
  // before the launch. The callback holds `this` and must not outlive the fixture.
  ToolPathResolver resolver() {
    return [this](std::string_view key) -> Result<fs::path> {
      // Logged before the missing_ check, so an empty looked_up_ proves that no lookup was tried,
      // not merely that none succeeded.
      looked_up_.emplace_back(key);
      if (missing_)
        return failure(std::string(key) + " is not installed in a supported location. Install it or use desktop mode.");
      return program_;
    };
  }
  // Built anew for each call, so a change a test makes to own_root_ reaches the next launcher.
  BrowserLauncher launcher() {
    return BrowserLauncher(resolver(), own_root_, [this](std::string_view url) -> Status {
      default_opened_.emplace_back(url);
      return {};
    });
  }
  std::vector<std::string> launches_arguments() { return browser_.only_arguments(); }

  // Members are initialised in the order they are declared: browser_, program_ and own_root_ each
  // need one above them, so this order must stay.
  test::TempFolder temp_{"dorv-browser"};
  FakeBrowser browser_{temp_.path()};
  fs::path program_ = browser_.program();
  // Not created here: the launcher has to make this folder itself, and one test checks that it
  // does.
  std::optional<fs::path> own_root_ = temp_.path() / "data" / "app.dorv.companion" / "Browser";
  bool missing_ = false;
  std::vector<std::string> looked_up_;
  std::vector<std::string> default_opened_;
};

TEST_F(BrowserLaunch, ProfileLauncherRefusesABadBrowserOrProfileBeforeLookingAnythingUp) {
  // The first and fourth rows have a good profile with an unaccepted browser key, where "Chrome"
  // shows that case counts. The others have a good key with an empty name, a parent folder or a
  // path separator.
  const std::pair<const char*, const char*> refused[] = {
      {"Chrome", "Default"}, {"chrome", ".."}, {"chrome", ""}, {"firefox", "Default"}, {"edge", "a/b"}};
  for (const auto& [browser, profile] : refused) {
    const Status opened = launcher().open_in_browser_profile(browser, profile, kUrl);
    ASSERT_FALSE(opened) << browser << " " << profile;
    EXPECT_EQ(opened.error(), "Choose a valid browser profile.");
  }
  EXPECT_TRUE(looked_up_.empty());
}

TEST_F(BrowserLaunch, ProfileLauncherStartsTheBrowserWithTheProfileAndThenTheAddress) {
  // "Profile 1" holds a space and must still arrive inside a single argument.
  ASSERT_TRUE(launcher().open_in_browser_profile("edge", "Profile 1", kUrl));
  EXPECT_EQ(looked_up_, std::vector<std::string>{"edge"});
  EXPECT_EQ(launches_arguments(), (std::vector<std::string>{"--profile-directory=Profile 1", std::string(kUrl)}));
}

TEST_F(BrowserLaunch, ProfileLauncherWithoutAnAddressPassesOnlyTheProfile) {
  ASSERT_TRUE(launcher().open_in_browser_profile("chrome", "Default", std::nullopt));
  EXPECT_EQ(launches_arguments(), std::vector<std::string>{"--profile-directory=Default"});
}

TEST_F(BrowserLaunch, LaunchersRefuseAddressesThatFailTheHttpsRuleAndStartNothing) {
  // An address starting with dashes would reach the browser as an option, so it has to be refused
  // like a plain http one.
  for (const char* url : {"http://example.com/", "https://user:pw@example.com/", "--new-window", ""}) {
    // The expected text comes from the rule itself, so this test checks that both launchers pass
    // it on, not how it is worded.
    const std::string rule = validate_https_url(url).error();
    EXPECT_EQ(launcher().open_in_browser_profile("chrome", "Default", url).error(), rule) << url;
    EXPECT_EQ(launcher().open_own_browser("chrome", url, BrowserWindow::Any).error(), rule) << url;
  }
  // One good start after the refusals: it is the only one recorded.
  ASSERT_TRUE(launcher().open_in_browser_profile("chrome", "Default", std::nullopt));
  EXPECT_EQ(launches_arguments(), std::vector<std::string>{"--profile-directory=Default"});
}

// Every opener of links, whatever it says when the browser does not open, refuses first what the
// HTTPS link rule refuses, and hands on nothing of it.
TEST(CheckedLink, RefusesWhatTheHttpsRuleRefusesBeforeTheDesktopSeesIt) {
  std::vector<std::string> handed;
  bool opens = true;
  // Logs the address before answering, so a failed opening still counts as handed on. `opens` is
  // captured by reference and set anew for each case.
  const DefaultHandler handler = [&](std::string_view uri) -> Status {
    handed.emplace_back(uri);
    if (!opens) return failure("no browser");
    return {};
  };
  const std::string cannot_open = "Could not open browser; use the address shown in the guide";
  struct Case {
    std::string url;
    bool browser_opens;
    Status answer;
    std::vector<std::string> handed;
  };
  // The second row expects the caller's message in place of the handler's "no browser". In the
  // refused rows the browser would open, so the error can only come from the rule, and the empty
  // list shows the handler was never called.
  const std::vector<Case> cases = {
      {"https://t.me/BotFather", true, {}, {"https://t.me/BotFather"}},
      {"https://docs.bale.ai/", false, failure(cannot_open), {"https://docs.bale.ai/"}},
      {"http://t.me/BotFather", true, failure(validate_https_url("http://t.me/BotFather").error()), {}},
      {"https://user:pw@t.me/", true, failure(validate_https_url("https://user:pw@t.me/").error()), {}},
      {"file:///etc/passwd", true, failure(validate_https_url("file:///etc/passwd").error()), {}},
      {"", true, failure(validate_https_url("").error()), {}},
  };
  for (const Case& c : cases) {
    // Without this, addresses from earlier rows would still be in the list.
    handed.clear();
    opens = c.browser_opens;
    EXPECT_EQ(open_checked_link(c.url, handler, cannot_open), c.answer) << c.url;
    EXPECT_EQ(handed, c.handed) << c.url;
  }
}

TEST_F(BrowserLaunch, LookUpFailuresPassThroughUnchanged) {
  missing_ = true;
  // Exactly what the fixture's resolver builds for the key "edge"; neither launcher may put its
  // own wording around it.
  const std::string message = "edge is not installed in a supported location. Install it or use desktop mode.";
  EXPECT_EQ(launcher().open_in_browser_profile("edge", "Default", kUrl).error(), message);
  EXPECT_EQ(launcher().open_own_browser("edge", kUrl, BrowserWindow::New).error(), message);
}

TEST_F(BrowserLaunch, AProgramThatCannotStartGivesEachLaunchersOwnMessage) {
  // The new file has no execute bit, so starting it fails. The lookup still succeeds, and the
  // failure has to come back to the caller even though programs are started detached.
  program_ = temp_.path() / "not-a-program";
  std::ofstream(program_) << "just text";
  EXPECT_EQ(launcher().open_in_browser_profile("chrome", "Default", kUrl).error(), "The browser could not open.");
  EXPECT_EQ(launcher().open_own_browser("chrome", kUrl, BrowserWindow::Any).error(), "Dorv's browser could not open.");
}

TEST_F(BrowserLaunch, OwnBrowserInANewWindowUsesItsPrivateFolderCreatedFirst) {
  // Each browser key has a folder of its own below the root, so Chrome and Edge do not share data.
  const fs::path folder = *own_root_ / "chrome";
  ASSERT_TRUE(launcher().open_own_browser("chrome", std::nullopt, BrowserWindow::New));
  EXPECT_EQ(looked_up_, std::vector<std::string>{"chrome"});
  EXPECT_EQ(launches_arguments(),
            (std::vector<std::string>{"--user-data-dir=" + folder.string(), "--new-window", "--no-first-run"}));
  ASSERT_TRUE(fs::is_directory(folder));
  // Exactly owner read, write and search, with nothing for group or others.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST_F(BrowserLaunch, OwnBrowserWithAnAddressPutsTheAddressLast) {
  // BrowserWindow::Any adds no "--new-window", unlike the New case above.
  ASSERT_TRUE(launcher().open_own_browser("edge", kUrl, BrowserWindow::Any));
  EXPECT_EQ(launches_arguments(), (std::vector<std::string>{"--user-data-dir=" + (*own_root_ / "edge").string(),
                                                            "--no-first-run", std::string(kUrl)}));
}

TEST_F(BrowserLaunch, OwnBrowserRefusals) {
  EXPECT_EQ(launcher().open_own_browser("Chrome", kUrl, BrowserWindow::Any).error(),
            "Choose Chrome or Edge for Dorv's browser.");
  EXPECT_TRUE(looked_up_.empty());

  // The fixture's value is replaced before launcher() is called again, so this launcher has no
  // root at all.
  own_root_ = std::nullopt;
  EXPECT_EQ(launcher().open_own_browser("chrome", kUrl, BrowserWindow::Any).error(), "Dorv's browser needs Windows");

  // A regular file stands where a parent folder is needed, so creating the folder below it must
  // fail, even for root.
  const fs::path blocker = temp_.path() / "a-file";
  std::ofstream(blocker) << "x";
  own_root_ = blocker / "Browser";
  EXPECT_EQ(launcher().open_own_browser("chrome", kUrl, BrowserWindow::Any).error(),
            "Could not prepare Dorv's browser");
  // Still empty after all three refusals: the key, the root and the folder are settled before the
  // program is looked up.
  EXPECT_TRUE(looked_up_.empty());
}

TEST_F(BrowserLaunch, DefaultBrowserOpenerIsUsedWithoutAChoiceAndNothingOpensForTheBareBrowser) {
  BrowserChoiceState choice;
  EXPECT_FALSE(choice.has_choice());
  // Without a choice and without an address there is nothing to open, and that counts as success.
  ASSERT_TRUE(launcher().open_browser_choice(choice));
  EXPECT_TRUE(looked_up_.empty());
  EXPECT_TRUE(default_opened_.empty());

  ASSERT_TRUE(launcher().open_url_with_browser_choice(choice, kUrl));
  EXPECT_EQ(default_opened_, std::vector<std::string>{std::string(kUrl)});
  EXPECT_TRUE(looked_up_.empty());

  EXPECT_EQ(launcher().open_url_with_browser_choice(choice, "http://example.com/").error(),
            validate_https_url("http://example.com/").error());
  // Still the one address from before, so the refused one never reached the default opener.
  EXPECT_EQ(default_opened_.size(), 1u);
}

TEST_F(BrowserLaunch, TheOwnBrowserChoiceOpensLinksThereWithoutANewWindowUntilCleared) {
  BrowserChoiceState choice;
  choice.set_own("edge");
  EXPECT_TRUE(choice.has_choice());
  // A link goes to the chosen browser without "--new-window"; the next test shows that the bare
  // browser does ask for one.
  ASSERT_TRUE(launcher().open_url_with_browser_choice(choice, kUrl));
  EXPECT_EQ(launches_arguments(), (std::vector<std::string>{"--user-data-dir=" + (*own_root_ / "edge").string(),
                                                            "--no-first-run", std::string(kUrl)}));
  choice.clear();
  EXPECT_FALSE(choice.has_choice());
  EXPECT_EQ(choice.current().kind, BrowserChoice::Kind::None);
}

TEST_F(BrowserLaunch, TheOwnBrowserChoiceOpensTheBareBrowserInANewWindow) {
  BrowserChoiceState choice;
  choice.set_own("chrome");
  ASSERT_TRUE(launcher().open_browser_choice(choice));
  EXPECT_EQ(launches_arguments(), (std::vector<std::string>{"--user-data-dir=" + (*own_root_ / "chrome").string(),
                                                            "--new-window", "--no-first-run"}));
}

TEST_F(BrowserLaunch, TheProfileChoiceOpensThatProfile) {
  BrowserChoiceState choice;
  choice.set_profile("chrome", "Profile 3");
  ASSERT_TRUE(launcher().open_browser_choice(choice));
  ASSERT_TRUE(launcher().open_url_with_browser_choice(choice, kUrl));
  // Both starts run detached and may finish in either order, so wait for two records and sort
  // them. The shorter list sorts first because it is a prefix of the longer one.
  auto launches = browser_.launches(2);
  ASSERT_EQ(launches.size(), 2u);
  std::vector<std::vector<std::string>> seen{launches[0].arguments, launches[1].arguments};
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"--profile-directory=Profile 3"},
                                                         {"--profile-directory=Profile 3", std::string(kUrl)}}));
  EXPECT_TRUE(default_opened_.empty());
}

TEST_F(BrowserLaunch, AStartedProgramGetsItsArgumentsUnchangedInASessionOfItsOwnWithoutOurDescriptors) {
  // A descriptor without close-on-exec, as a pipe opened elsewhere in the program might be.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off on the copy, so 200 would be inherited unless the launcher
  // closes it. A number this high is easy to find in the listing.
  ASSERT_GE(::dup2(leaked, 200), 0);
  // Each value would change if a shell or a joined command line came between: spaces would split,
  // quotes vanish, the substitution run, the empty string disappear and "*" expand to file names.
  const std::vector<std::string> arguments{"two words", "it's \"quoted\"", "$(touch injected)", "", "line\nbreak", "*"};
  ASSERT_TRUE(launch_detached({program_, arguments, std::nullopt}));
  ::close(200);
  ::close(leaked);

  const auto launches = browser_.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].arguments, arguments);
  EXPECT_TRUE(launches[0].leads_its_session);
  EXPECT_EQ(launches[0].open_descriptors.find("200"), std::string::npos) << launches[0].open_descriptors;
  // Had the substitution run, touch would have left its file in the working directory, so both
  // likely places are checked.
  EXPECT_FALSE(fs::exists(temp_.path() / "injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST(BrowserEngines, AnswersTheBrowsersThatAreInstalledChromeFirst) {
  struct Case {
    std::vector<std::string> installed;
    std::string answer;
  };
  // The last row lists Edge first and still expects Chrome first: the order is the answer's own,
  // not that of the installation.
  const Case cases[] = {{{}, "[]"},
                        {{"edge"}, R"(["edge"])"},
                        {{"chrome"}, R"(["chrome"])"},
                        {{"edge", "chrome"}, R"(["chrome","edge"])"}};
  for (const Case& c : cases) {
    // Stands for a machine with just these browsers: a failed lookup means the engine is left out
    // of the answer and is not reported as an error.
    const ToolPathResolver resolve = [&](std::string_view key) -> Result<fs::path> {
      if (std::find(c.installed.begin(), c.installed.end(), key) == c.installed.end()) return failure("missing");
      return fs::path("/usr/bin") / key;
    };
    EXPECT_EQ(to_json_text(browser_engines_answer(resolve)), c.answer);
  }
}

}  // namespace
}  // namespace dorv
