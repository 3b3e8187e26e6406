// The provider names as the databases and the front-end write them.
#include "common/provider_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dorv {
namespace {

TEST(ProviderIdentity, AnyOtherNameFailsNamingTheText) {
  // Searched for as one substring, so the refusal must give the names in this order and with these
  // quotes.
  const std::string expected_list = R"("gemini", "groq", "openrouter", "openai", "anthropic", "deepseek", "xai")";
  // Matching is exact: another case, a space on either side or an empty name is enough to be
  // refused.
  for (std::string_view name : {"Gemini", "GEMINI", " gemini", "gemini ", "", "google", "open-ai"}) {
    SCOPED_TRACE(std::string(name));
    const auto decoded = provider_variant(name);
    ASSERT_FALSE(decoded.has_value());
    const std::string& detail = decoded.error().detail;
    // The quotes are part of the search, so for the empty name the detail must hold a bare pair of
    // them.
    EXPECT_NE(detail.find("\"" + std::string(name) + "\""), std::string::npos) << detail;
    EXPECT_NE(detail.find(expected_list), std::string::npos) << detail;
    EXPECT_FALSE(deserialize_provider(Json(name)).has_value());
  }
  // Values that are not text are refused even when they contain a valid name, as the array and the
  // object do.
  for (const Json& value : {Json(0), Json(nullptr), Json::array({"gemini"}), Json{{"name", "gemini"}}}) {
    SCOPED_TRACE(value.dump());
    const auto decoded = deserialize_provider(value);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().detail.find(expected_list), std::string::npos) << decoded.error().detail;
  }
}

}  // namespace
}  // namespace dorv
