// The desktop's default handler itself: GIO hands the address to the https handler the session's
// own XDG folders name, which here is a stand-in that writes down what it was given.
#include <gtest/gtest.h>

#include "platform/default_handler.h"
#include "support/recording_browser.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

using test::RecordingBrowser;

TEST(DefaultHandler, TheAddressGoesUnchangedToTheSchemesHandler) {
  test::TempFolder folder("dorv-default-handler");
  RecordingBrowser browser(folder);
  if (!browser.ready()) GTEST_SKIP() << "needs the test session's own XDG folders (scripts/test.sh)";
  const std::string address = "https://example.com/a%20b?q=1&r=%C3%A9#part";
  ASSERT_TRUE(launch_default_handler(address));
  EXPECT_EQ(browser.wait_for_address(), address);
}

TEST(DefaultHandler, ASchemeWithoutAHandlerFailsWithTheNeutralText) {
  auto opened = launch_default_handler("dorv-no-such-scheme:anything");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No default application could open the address");
}

}  // namespace
}  // namespace dorv
