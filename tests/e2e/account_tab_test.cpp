// The account tab in the real program, tried as a new user would, against the fake account
// service, the recording default browser and the session's real keyring (read with secret-tool):
// pairing through the website, the connections tab when there is no key yet, the paired state
// (with the name last shown) after a restart without a network call, and signing out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/account_suite.h"
#include "e2e/conversation_steps.h"
#include "e2e/real_program_suite.h"
#include "support/session.h"
#include "support/stored_bytes.h"
#include "support/temp_folder.h"

namespace dorv::test {
namespace {

using namespace std::chrono_literals;

std::string stored_device_token() {
  return run_shell("secret-tool lookup target 'device.app.dorv.account' user 'device' 2>/dev/null");
}

// The account tab's status line once it reads `text`.
Status wait_for_status(WebDriverSession& page, const std::string& text) {
  auto shown = page.wait_for(
      "const s = document.querySelector(\"main[aria-label='Dorv account'] [role='status']\");"
      "return s && s.textContent === " +
          Json(text).dump() + ";",
      20s);
  if (shown) return {};
  auto now = page.execute(
      "const s = document.querySelector(\"main[aria-label='Dorv account'] [role='status']\"); return s ? s.textContent "
      ": null;");
  return failure("the account tab never said \"" + text + "\" but " + (now ? now->dump() : now.error()));
}

// Requests that start or poll a pairing.
std::size_t pairing_requests(RealProgram& program) {
  std::size_t count = 0;
  for (const auto& request : program.account().requests()) {
    if (request.path == "/api/desktop/start" || request.path == "/api/desktop/poll") ++count;
  }
  return count;
}

class AccountTab : public AccountSuite<AccountTab> {
 public:
  static std::filesystem::path output() { return std::filesystem::path(DORV_E2E_OUTPUT) / "account"; }
  static Status open(RealProgram& program) {
    forget_and_record("dorv-e2e-account-browser");
    return program.start();
  }
};

// The three tests run in this order on one program: paired, restarted, signed out.
TEST_F(AccountTab, PairsThroughTheWebsiteAndAsksForAKey) {
  if (!recording_->browser.ready())
    GTEST_SKIP() << "needs the test session's own XDG folders (desktop-session.sh --fresh-xdg)";
  if (!has_session_bus()) GTEST_SKIP() << "needs the test session's keyring";
  // A new user's first screen is the account tab.
  ASSERT_TRUE(press_button(page(), "Connect to the website"));
  const auto address = recording_->browser.wait_for_address();
  ASSERT_TRUE(address) << "the browser was never opened";
  EXPECT_TRUE(address->starts_with("https://account.dorv.app/activate/?code=a1B2c3D4&port=")) << *address;
  Status waiting =
      wait_for_status(page(), "Your browser is open. Sign in there. I'll tell you the moment we're connected.");
  ASSERT_TRUE(waiting) << waiting.error();

  program_->account().confirm("Sam Rivera");
  // Paired, and with no key yet the shell goes on to the connections tab and asks for one.
  auto next = page().wait_for(
      "const b = document.querySelector('.speech-bubble');"
      "return document.querySelector('main.content').getAttribute('aria-label') === 'Connections' &&"
      " b !== null && b.textContent === 'Paste an AI key.';",
      20s);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(stored_device_token(), utf16le(FakeAccountService::kToken));
  ASSERT_TRUE(open_account_tab(page()));
  Status named = wait_for_status(page(), "Connected as Sam Rivera.");
  EXPECT_TRUE(named) << named.error();
}

TEST_F(AccountTab, OpensConnectedAfterARestartWithoutANetworkCall) {
  if (stored_device_token().empty()) GTEST_SKIP() << "runs after the pairing test";
  ASSERT_TRUE(program_->stop());
  const std::size_t before = pairing_requests(*program_);
  ASSERT_TRUE(program_->start());
  // The stored token alone says so: the shell takes it as a pairing and, still without a key,
  // goes on to the connections tab; the account tab shows the paired state when opened again.
  auto next = page().wait_for(
      "return document.querySelector('main.content').getAttribute('aria-label') === 'Connections';", 20s);
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(open_account_tab(page()));
  Status shown = wait_for_status(page(), "Connected as Sam Rivera.");
  EXPECT_TRUE(shown) << shown.error();
  // The release check and the account's conversation are asked for at start; pairing is not.
  EXPECT_EQ(pairing_requests(*program_), before);
}

TEST_F(AccountTab, SignsOutOnThisDesktop) {
  if (stored_device_token().empty()) GTEST_SKIP() << "runs after the pairing test";
  ASSERT_TRUE(open_account_tab(page()));
  ASSERT_TRUE(press_button(page(), "Sign out on this desktop"));
  ASSERT_TRUE(wait_for_status(page(), "Signed out on this desktop. Connect to the website again whenever you want."));
  EXPECT_EQ(stored_device_token(), "");
}

}  // namespace
}  // namespace dorv::test
