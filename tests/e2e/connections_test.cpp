// The AI keys screen in the real program: a Groq key pasted against the fake providers, what the
// page keeps of it afterwards, the spending mode across a restart, and axe-core on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/axe_check.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/folder_watch.h"
#include "support/temp_folder.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "gsk_e2e_SECRET_7f3a9c0123456789";
// W3C WebDriver's code point for the Enter key.

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class KeysScreen : public RealProgramSuite<KeysScreen> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "connections"; }
  static Status open(RealProgram& program) {
    // A home of its own, so that what the program downloads lands in a folder the test reads.
    home_ = new TempFolder("dorv-e2e-home");
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_->path().c_str(), 1);
    program.fakes().set_answer(Provider::Groq, FakeRoute::Models,
                               FakeAnswer::json(200, {{"data", {{{"id", "llama-3.3-70b-versatile"}}}}}));
    return program.start();
  }
  static void TearDownTestSuite() {
    RealProgramSuite::TearDownTestSuite();
    if (home_) setenv("HOME", saved_home_.c_str(), 1);
    delete home_;
    home_ = nullptr;
  }

 protected:
  static Status open_keys() {
    // The window opens small and takes the full panel's size once the page asks for it.
    auto sized = page().wait_for("return innerWidth >= 900 && innerHeight >= 800;");
    if (!sized) return failure("the window never took the full panel's size");
    auto section = page().wait_for_element("nav button[aria-label='Connections']");
    if (!section) return failure(section.error());
    if (Status clicked = page().click(*section); !clicked) return clicked;
    auto field = page().wait_for_element("#api-key");
    if (!field) return failure(field.error());
    return {};
  }

  // Where a pasted key could linger in the page: the markup, any field's value, local storage.
  static Result<Json> places_holding(const std::string& needle) {
    return page().execute(R"JS(
      const [needle] = arguments;
      const found = [];
      if (document.documentElement.outerHTML.includes(needle)) found.push('markup');
      for (const field of document.querySelectorAll('input, textarea, select')) {
        if (String(field.value).includes(needle)) found.push('field ' + (field.id || field.getAttribute('aria-label')));
      }
      for (let i = 0; i < localStorage.length; i++) {
        const name = localStorage.key(i);
        if (name.includes(needle) || String(localStorage.getItem(name)).includes(needle)) found.push('storage ' + name);
      }
      return found;
    )JS",
                          Json::array({needle}));
  }

  static inline TempFolder* home_ = nullptr;
  static inline std::string saved_home_;
};

TEST_F(KeysScreen, APastedGroqKeyBecomesACardAndLeavesNoTraceInThePage) {
  ASSERT_TRUE(open_keys()) << open_keys().error();
  // From the keyboard: typed into the fields, sent with Enter.
  auto nickname = page().find("input[aria-label='Nickname']");
  ASSERT_TRUE(nickname) << nickname.error();
  ASSERT_TRUE(page().type(*nickname, "Groq team"));
  auto field = page().find("#api-key");
  ASSERT_TRUE(field) << field.error();
  ASSERT_TRUE(page().type(*field, std::string(" ") + kKey + " " + kEnterKey));

  // Connected, the page turns to the conversation; the card waits on the keys screen.
  auto turned = page().wait_for(
      "return document.querySelector(\"nav button[aria-current='page']\")?.ariaLabel === 'Conversation';");
  ASSERT_TRUE(turned) << turned.error() << "\n" << program_->log();
  ASSERT_TRUE(open_keys()) << open_keys().error();
  auto card = page().wait_for_element("article.connection");
  ASSERT_TRUE(card) << card.error();
  auto shown = page().text(*card);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->find("Groq team · #1"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("gsk_\u20266789 · 1 models"), std::string::npos) << *shown;
  EXPECT_EQ(program_->fakes().requests(Provider::Groq, FakeRoute::Models).size(), 1u);

  auto traces = places_holding(kKey);
  ASSERT_TRUE(traces) << traces.error();
  EXPECT_EQ(*traces, Json::array()) << "the key is still in the page";
  // Part of it is enough to count: the middle of the key stands for any fragment.
  auto fragments = places_holding("SECRET_7f3a");
  ASSERT_TRUE(fragments) << fragments.error();
  EXPECT_EQ(*fragments, Json::array());
  EXPECT_EQ(program_->log().find("SECRET_7f3a"), std::string::npos) << "the key reached the program's log";
  ASSERT_DONE(program_->save_screen(program_->output() / "keys.png"));
  ASSERT_TRUE(page().execute("document.querySelector('article.connection').scrollIntoView({block: 'end'});"));
  ASSERT_DONE(program_->save_screen(program_->output() / "keys-card.png"));
}

TEST_F(KeysScreen, TheSpendingModeIsKeptAcrossARestart) {
  ASSERT_TRUE(open_keys()) << open_keys().error();
  auto quality = page().wait_for_element("select[aria-label='AI spending mode'] option[value='quality']");
  ASSERT_TRUE(quality) << quality.error();
  ASSERT_TRUE(page().click(*quality));
  auto stored = page().wait_for(
      "return window.__DORV_SHELL__.invoke('get_routing_policy', {}).then((policy) => policy.mode === 'quality');");
  ASSERT_TRUE(stored) << "the new mode was not stored: " << stored.error();

  ASSERT_TRUE(program_->stop());
  started_ = program_->start();
  ASSERT_TRUE(started_) << started_.error();
  ASSERT_TRUE(open_keys()) << open_keys().error();
  auto kept =
      page().wait_for("return document.querySelector(\"select[aria-label='AI spending mode']\").value === 'quality';");
  EXPECT_TRUE(kept) << "the mode shown after the restart is not the one chosen";
  // The connection outlived the restart too.
  EXPECT_TRUE(page().wait_for_element("article.connection"));
}

// The user's Downloads folder as the program finds it: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
std::filesystem::path downloads_of(const std::filesystem::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path dirs = (config ? std::filesystem::path(config) : home / ".config") / "user-dirs.dirs";
  if (file_text(dirs).find("XDG_DOWNLOAD_DIR=") != std::string::npos) return {};
  return home / "Downloads";
}

TEST_F(KeysScreen, TheSafeReportIsDownloadedIntoDownloadsNeverOverAnEarlierOne) {
  const std::filesystem::path downloads = downloads_of(home_->path());
  if (downloads.empty()) GTEST_SKIP() << "the session names its own Downloads folder in user-dirs.dirs";
  ASSERT_TRUE(open_keys()) << open_keys().error();
  auto show = page().find(".routing-card button.secondary");
  ASSERT_TRUE(show) << show.error();
  ASSERT_TRUE(page().click(*show));
  auto download = page().wait_for_element(".diagnostic-report .text-button");
  ASSERT_TRUE(download) << download.error();
  auto report =
      page().execute("return document.querySelector('textarea[aria-label=\"Safe diagnostic report\"]').value;");
  ASSERT_TRUE(report && report->is_string() && !report->get<std::string>().empty())
      << (report ? report->dump() : report.error());
  EXPECT_EQ(report->get<std::string>().find("SECRET_7f3a"), std::string::npos) << "the report holds part of the key";

  const std::filesystem::path first = downloads / "Dorv-Diagnostics.json";
  const std::filesystem::path second = downloads / "Dorv-Diagnostics (1).json";
  // Each file the download writes, closes or moves into the folder is a moment to look again; the
  // folder itself may come only with the first download.
  FolderWatch in_home(downloads.parent_path());
  std::optional<FolderWatch> in_downloads;
  const auto arrived = [&](const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    while (!(std::filesystem::exists(path) && std::filesystem::file_size(path, error) > 0)) {
      if (!in_downloads && std::filesystem::is_directory(downloads)) {
        in_downloads.emplace(downloads);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      FolderWatch& watch = in_downloads ? *in_downloads : in_home;
      (void)watch.wait_for(IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO, any_file, left);
    }
    return true;
  };
  ASSERT_TRUE(page().click(*download));
  ASSERT_TRUE(arrived(first)) << "nothing arrived in " << downloads << "\n" << program_->log();
  ASSERT_TRUE(page().click(*download));
  ASSERT_TRUE(arrived(second)) << "the second download did not arrive beside the first";
  EXPECT_EQ(file_text(first), report->get<std::string>());
  EXPECT_EQ(file_text(second), report->get<std::string>());
  // The page is still the program's own.
  auto url = page().url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->starts_with("dorv://localhost/")) << *url;
}

TEST_F(KeysScreen, AxeFindsNoSeriousBarrierOnTheScreen) {
  ASSERT_TRUE(open_keys()) << open_keys().error();
  ASSERT_TRUE(page().wait_for_element("article.connection"));
  auto found = serious_axe_findings(page(), "document.querySelector('main')");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, Json::array());
}

}  // namespace
}  // namespace dorv::test
