// Reading the image services' replies: the model lists, the picture in a generation reply, the
// cost, and the spending rule.
#include <gtest/gtest.h>

#include "images/image_replies.h"

namespace dorv {
namespace {

// Takes Json values rather than strings so that a case can pass a name of the wrong type, such as
// the number 7.
Json gemini_models(std::initializer_list<Json> names) {
  Json models = Json::array();
  for (const Json& name : names) models.push_back({{"name", name}, {"displayName", "x"}});
  return {{"models", models}};
}

TEST(ImageModelIds, FiltersGeminiNamesAndSortsBothLists) {
  struct Case {
    const char* name;
    Provider provider;
    Json reply;
    std::vector<std::string> ids;
  };
  // A Gemini name needs both "gemini" and a picture word: gemini-b-pro lacks the second, c-image
  // the first. The match is case-sensitive, so gemini-a-IMAGE drops out, and a repeated "models/"
  // prefix is removed completely. OpenRouter ids are not filtered by name; only the one that is
  // not a string goes, and "b" stays twice. Sorting is by byte value, which puts "B" before "a"
  // and "a" before "ab". A reply of the wrong shape gives an empty list, not an error.
  const Case cases[] = {
      {"gemini filter",
       Provider::Gemini,
       gemini_models({"models/gemini-d-nano-banana", "models/gemini-b-pro", "models/c-image", "models/gemini-a-image"}),
       {"gemini-a-image", "gemini-d-nano-banana"}},
      {"case-sensitive, no prefix, doubled prefix",
       Provider::Gemini,
       gemini_models({"models/gemini-a-IMAGE", "gemini-image", "models/models/gemini-2-image"}),
       {"gemini-2-image", "gemini-image"}},
      {"a name that is not a string",
       Provider::Gemini,
       gemini_models({7, "models/gemini-x-image"}),
       {"gemini-x-image"}},
      {"no models member", Provider::Gemini, Json{{"data", Json::array()}}, {}},
      {"models not an array", Provider::Gemini, Json{{"models", "gemini-x-image"}}, {}},
      {"openrouter keeps duplicates",
       Provider::OpenRouter,
       Json{{"data", Json::array({Json{{"id", "b"}}, Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", 3}}})}},
       {"a", "b", "b"}},
      {"byte order, shorter prefix first",
       Provider::OpenRouter,
       Json{{"data", Json::array({Json{{"id", "ab"}}, Json{{"id", "B"}}, Json{{"id", "a"}}})}},
       {"B", "a", "ab"}},
      {"openrouter without data", Provider::OpenRouter, Json::array(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(image_model_ids(c.provider, c.reply), c.ids) << c.name;
}

TEST(GeneratedImageData, FindsThePictureWhereEachServicePutsIt) {
  const Json text_part = {{"text", "here you go"}};
  struct Case {
    const char* name;
    Provider provider;
    Json reply;
    // Empty when the reply holds no usable picture, whatever the cause.
    std::optional<std::string> data;
  };
  // The text comes back exactly as the reply holds it, still encoded. A Gemini reply may open with
  // a text part, so the search has to go on past parts without a picture; both spellings of the
  // member count. With two OpenRouter pictures the first is taken, and an element that offers only
  // a url counts as having none.
  const Case cases[] = {
      {"gemini camel case",
       Provider::Gemini,
       {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"inlineData", {{"data", "QUJD"}}}}})}}}}})}},
       "QUJD"},
      {"gemini snake case after a text part",
       Provider::Gemini,
       {{"candidates",
         Json::array({{{"content", {{"parts", Json::array({text_part, {{"inline_data", {{"data", "WFla"}}}}})}}}}})}},
       "WFla"},
      {"gemini data that is not a string",
       Provider::Gemini,
       {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"inlineData", {{"data", 5}}}}})}}}}})}},
       std::nullopt},
      {"gemini without candidates", Provider::Gemini, Json{{"candidates", Json::array()}}, std::nullopt},
      {"gemini parts not an array",
       Provider::Gemini,
       {{"candidates", Json::array({{{"content", {{"parts", "x"}}}}})}},
       std::nullopt},
      {"openrouter first element",
       Provider::OpenRouter,
       {{"data", Json::array({{{"b64_json", "QUJD"}}, {{"b64_json", "WFla"}}})}},
       "QUJD"},
      {"openrouter empty data", Provider::OpenRouter, {{"data", Json::array()}}, std::nullopt},
      {"openrouter url instead of data",
       Provider::OpenRouter,
       {{"data", Json::array({{{"url", "https://example.com/x.png"}}})}},
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(generated_image_data(c.provider, c.reply), c.data) << c.name;
}

// The cost is passed on in whatever form the service used, here a number and then an object,
// without being interpreted. A missing cost, or a reply that is not even an object, gives null,
// which keeps "not reported" apart from a cost of zero.
TEST(ReportedImageCost, CopiesUsageCostOrNull) {
  EXPECT_EQ(reported_image_cost({{"usage", {{"cost", 0.039}}}}), Json(0.039));
  // The extra parentheses are needed because braces do not protect a comma from the preprocessor,
  // which would split the macro's argument there.
  EXPECT_EQ(reported_image_cost({{"usage", {{"cost", {{"usd", "1"}}}}}}), (Json{{"usd", "1"}}));
  EXPECT_EQ(reported_image_cost({{"usage", {{"tokens", 3}}}}), Json(nullptr));
  EXPECT_EQ(reported_image_cost(Json::array()), Json(nullptr));
}

TEST(ImageSpending, FreeOnlyAllowsOnlyAFreeGeminiAccount) {
  struct Case {
    RoutingMode mode;
    Provider provider;
    const char* cost_mode;
    bool allowed;
  };
  // In FreeOnly mode both conditions must hold: a paid or unknown Gemini account is refused, and
  // so is OpenRouter even when marked "free_account". An unknown cost therefore counts as not
  // free. The last two rows show that the other modes do not look at the cost.
  const Case cases[] = {
      {RoutingMode::FreeOnly, Provider::Gemini, "free_account", true},
      {RoutingMode::FreeOnly, Provider::Gemini, "paid", false},
      {RoutingMode::FreeOnly, Provider::Gemini, "unknown", false},
      {RoutingMode::FreeOnly, Provider::OpenRouter, "free_account", false},
      {RoutingMode::Balanced, Provider::OpenRouter, "unknown", true},
      {RoutingMode::Quality, Provider::Gemini, "paid", true},
  };
  for (const Case& c : cases) {
    // A fresh slot for each case, with only the two fields set that the table varies.
    Slot slot;
    slot.provider = c.provider;
    slot.cost_mode = c.cost_mode;
    EXPECT_EQ(image_spending_allowed(c.mode, slot), c.allowed) << routing_mode_name(c.mode) << " " << c.cost_mode;
  }
}

}  // namespace
}  // namespace dorv
