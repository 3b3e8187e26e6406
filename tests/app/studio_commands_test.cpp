// The OAuth commands through the whole program on the headless shell.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "support/temp_folder.h"

namespace dorv {
namespace {

// The command never succeeds here; the provider only selects the message. The match is exact and
// case-sensitive: x and youtube get the hint to open the website, while X, linkedin and the empty
// string get the answer for providers without an adapter.
TEST(ConnectOAuth, OnlyAnswersThatThereIsNoDirectSignIn) {
  test::TempFolder folder{"dorv-oauth"};
  testing::HarnessApp harness(testing::with_data_dir(folder.path()));
  ASSERT_TRUE(harness.start());
  const std::string direct =
      "Direct connection is not available in this version. Use Open website instead; no ID or key is needed.";
  const std::string no_adapter =
      "This provider has no native OAuth adapter yet. Use its website through desktop control.";
  const struct {
    std::string provider;
    std::string message;
  } cases[] = {{"x", direct}, {"youtube", direct}, {"X", no_adapter}, {"linkedin", no_adapter}, {"", no_adapter}};
  for (const auto& c : cases) {
    auto answer = harness.call("connect_oauth", {{"provider", c.provider}});
    EXPECT_FALSE(answer.ok) << c.provider;
    EXPECT_EQ(answer.value, Json(c.message)) << c.provider;
  }
  // A missing provider is not treated like an empty one: the arguments are rejected with the
  // message for a missing key before any provider is considered.
  EXPECT_EQ(harness.call("connect_oauth", Json::object()).value,
            Json(missing_key_message("connect_oauth", "provider")));
}

}  // namespace
}  // namespace dorv
