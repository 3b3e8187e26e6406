// Image models and image generation through the command harness, against the fake providers over
// loopback HTTPS with their image routes, an in-memory credential store, and a Downloads folder of
// the test's own.
#include <gtest/gtest.h>

#include <fstream>

#include "common/base64.h"
#include "harness.h"
#include "shell/headless/headless_backend.h"
#include "studio_folders.h"
#include "support/fake_providers.h"
#include "support/file_size_limit.h"
#include "support/memory_credential_store.h"
#include "support/picture_fixtures.h"
#include "support/test_tls.h"

namespace dorv {
namespace {

using test::FakeAnswer;
using test::FakeRoute;
namespace fs = std::filesystem;

constexpr const char* kFreeOnlyRefusal =
    "This image adapter cannot verify zero pricing. Free only blocks the call; explicitly choose Balanced/Quality to "
    "allow image API charges, or use a genuinely billing-disabled Gemini account.";
constexpr const char* kFormatRefusal =
    "Only PNG, JPEG and WebP outputs are supported; SVG/unknown formats are not rendered";

Json gemini_picture_reply(std::string_view base64, Json usage = nullptr) {
  Json reply = {
      {"candidates",
       Json::array({{{"content",
                      {{"parts", Json::array({{{"text", "Here it is"}},
                                              {{"inlineData", {{"mimeType", "image/png"}, {"data", base64}}}}})}}}}})}};
  if (!usage.is_null()) reply["usage"] = usage;
  return reply;
}

Json gemini_model_list() {
  return {{"models", Json::array({{{"name", "models/gemini-2.5-flash-image"}}, {{"name", "models/gemini-2.5-pro"}}})}};
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes); }

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class ImageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<testing::HarnessApp>(folders_.options(fakes_.client_options(), store_));
    ASSERT_TRUE(harness_->start());
    // What key detection needs to recognise each key: a chat model listed by its provider.
    fakes_.set_answer(
        Provider::Gemini, FakeRoute::Models,
        FakeAnswer::json(
            200, {{"models", Json::array({{{"name", "models/gemini-2.5-flash"},
                                           {"supportedGenerationMethods", Json::array({"generateContent"})}}})}}));
    fakes_.set_answer(Provider::OpenRouter, FakeRoute::Key, FakeAnswer::json(200, {{"data", {{"label", "router"}}}}));
    fakes_.set_answer(Provider::OpenRouter, FakeRoute::ModelsUser,
                      FakeAnswer::json(200, {{"data", Json::array({{{"id", "openai/gpt-4o-mini"}}})}}));
    gemini_ = connect("AIzaSyA-image-test-key-0123456789", "pictures");
    ASSERT_TRUE(
        harness_->call("configure_connection", {{"id", gemini_}, {"costMode", "free_account"}, {"quotaGroup", ""}}).ok);
    fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(200, gemini_model_list()));
  }

  std::string connect(const std::string& key, const std::string& nickname) {
    auto list = harness_->call("connect_key", {{"key", key}, {"nickname", nickname}});
    EXPECT_TRUE(list.ok) << list.value;
    return list.ok ? list.value.back()["id"].get<std::string>() : std::string();
  }

  testing::HarnessAnswer generate(const std::string& connection, const std::string& model, const std::string& prompt) {
    return harness_->call("generate_image", {{"connectionId", connection}, {"model", model}, {"prompt", prompt}});
  }

  fs::path image_folder() const { return folders_.image_folder(); }
  std::size_t saved_files() const {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(image_folder(), error); !error && it != fs::directory_iterator(); ++it)
      ++count;
    return count;
  }

  test::StudioFolders folders_;
  std::shared_ptr<test::MemoryCredentialStore> store_ = std::make_shared<test::MemoryCredentialStore>();
  test::TestTls tls_{test::FakeProviders::tls_names()};
  test::FakeProviders fakes_{tls_};
  std::unique_ptr<testing::HarnessApp> harness_;
  std::string gemini_;
};

TEST_F(ImageCommands, ListsTheImageModelsOfEachService) {
  fakes_.set_answer(Provider::Gemini, FakeRoute::Models,
                    FakeAnswer::json(200, {{"models", Json::array({{{"name", "models/gemini-a-image"}},
                                                                   {{"name", "models/gemini-b-pro"}},
                                                                   {{"name", "models/c-image"}},
                                                                   {{"name", "models/gemini-d-nano-banana"}}})}}));
  const auto gemini = harness_->call("image_models", {{"connectionId", gemini_}});
  ASSERT_TRUE(gemini.ok) << gemini.value;
  EXPECT_EQ(gemini.value, Json::array({"gemini-a-image", "gemini-d-nano-banana"}));
  const auto listing = fakes_.requests(Provider::Gemini, FakeRoute::Models).back();
  EXPECT_EQ(listing.query, "");
  EXPECT_EQ(listing.header("x-goog-api-key"), "AIzaSyA-image-test-key-0123456789");

  const std::string openrouter = connect("sk-or-v1-image-test-key-0123456789", "router");
  fakes_.set_answer(Provider::OpenRouter, FakeRoute::ImageModels,
                    FakeAnswer::json(200, {{"data", Json::array({{{"id", "b"}}, {{"id", "a"}}, {{"id", "b"}}})}}));
  const auto routed = harness_->call("image_models", {{"connectionId", openrouter}});
  ASSERT_TRUE(routed.ok) << routed.value;
  EXPECT_EQ(routed.value, Json::array({"a", "b", "b"}));
  EXPECT_EQ(fakes_.requests(Provider::OpenRouter, FakeRoute::ImageModels).back().header("Authorization"),
            "Bearer sk-or-v1-image-test-key-0123456789");

  const std::size_t before = fakes_.request_count();
  EXPECT_EQ(harness_->call("image_models", {{"connectionId", "no-such-connection"}}).value,
            Json("Select a connection"));
  EXPECT_EQ(fakes_.request_count(), before);
  fakes_.set_answer(Provider::Gemini, FakeRoute::Models, FakeAnswer::json(503, Json::object()));
  EXPECT_EQ(harness_->call("image_models", {{"connectionId", gemini_}}).value,
            Json("Service returned HTTP 503. Check token, permissions and quota. Raw response is withheld to protect "
                 "secrets."));
}

TEST_F(ImageCommands, ReadsTheKeyBeforeRefusingAnotherProvider) {
  fakes_.set_answer(Provider::Groq, FakeRoute::Models,
                    FakeAnswer::json(200, {{"data", Json::array({{{"id", "llama-3.3-70b-versatile"}}})}}));
  const std::string groq = connect("gsk_0123456789abcdefWXYZ", "groq");
  EXPECT_EQ(harness_->call("image_models", {{"connectionId", groq}}).value,
            Json("Image generation currently supports Gemini and OpenRouter connections"));
  store_->inject(test::CredentialOperation::Read, CredentialFault::NotFound);
  EXPECT_EQ(harness_->call("image_models", {{"connectionId", groq}}).value,
            Json("Key unavailable. Reconnect this account."));
}

TEST_F(ImageCommands, SavesTheDecodedPictureUnderItsFormatsExtension) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> picture;
    const char* extension;
    const char* mime;
  };
  const Case cases[] = {
      {"png", test::solid_png(3, 2), ".png", "image/png"},
      {"jpeg", test::solid_jpeg(3, 2), ".jpg", "image/jpeg"},
      {"webp", test::solid_webp(3, 2), ".webp", "image/webp"},
  };
  for (const Case& c : cases) {
    const std::string data = base64_of(c.picture);
    fakes_.queue_answer(Provider::Gemini, FakeRoute::Call,
                        FakeAnswer::json(200, gemini_picture_reply(data, {{"cost", 0.039}})));
    const auto made = generate(gemini_, "gemini-2.5-flash-image", "a lighthouse at dusk");
    ASSERT_TRUE(made.ok) << c.name << ": " << made.value;
    const fs::path path = made.value["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), image_folder()) << c.name;
    EXPECT_EQ(path.extension(), c.extension) << c.name;
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, c.picture) << c.name;
    EXPECT_EQ(made.value["dataUrl"], "data:" + std::string(c.mime) + ";base64," + data) << c.name;
    EXPECT_EQ(made.value["cost"], Json(0.039)) << c.name;
    EXPECT_EQ(made.value["model"], "gemini-2.5-flash-image") << c.name;
  }
  EXPECT_EQ(saved_files(), 3u);

  const auto call = fakes_.requests(Provider::Gemini, FakeRoute::Call).back();
  EXPECT_EQ(call.model, "gemini-2.5-flash-image");
  EXPECT_EQ(
      call.json->dump(),
      R"({"contents":[{"parts":[{"text":"a lighthouse at dusk"}]}],"generationConfig":{"responseModalities":["TEXT","IMAGE"]}})");
}

TEST_F(ImageCommands, RefusesWhatIsNotAPictureItCanKeep) {
  const std::string png = base64_of(test::solid_png(2, 2));
  struct Case {
    const char* name;
    Json reply;
    const char* message;
  };
  const Case cases[] = {
      {"svg", gemini_picture_reply(base64_of(bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"))), kFormatRefusal},
      {"two jpeg bytes", gemini_picture_reply(base64_of(bytes_of("\xFF\xD8"))), kFormatRefusal},
      {"base64 with a line break", gemini_picture_reply(png.substr(0, 8) + "\n" + png.substr(8)), "Invalid image data"},
      {"base64 without its padding", gemini_picture_reply("QUJDRA"), "Invalid image data"},
      {"text only", Json{{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", "no"}}})}}}}})}},
       "No image returned. The request is not retried automatically."},
  };
  for (const Case& c : cases) {
    fakes_.queue_answer(Provider::Gemini, FakeRoute::Call, FakeAnswer::json(200, c.reply));
    EXPECT_EQ(generate(gemini_, "gemini-2.5-flash-image", "x").value, Json(c.message)) << c.name;
  }
  EXPECT_EQ(saved_files(), 0u);
}

TEST_F(ImageCommands, AWriteThatFailsPartWayLeavesNoFile) {
  // Two megabytes that begin as a PNG, and a process that may not grow any file past one: the write
  // stops part way, after half the picture is in the file.
  std::vector<std::uint8_t> picture = bytes_of("\x89PNG\r\n\x1A\n");
  picture.resize(2'000'000, 0x5A);
  fakes_.set_answer(Provider::Gemini, FakeRoute::Call, FakeAnswer::json(200, gemini_picture_reply(base64_of(picture))));
  testing::HarnessAnswer made;
  {
    const test::FileSizeLimit limit(1'000'000);
    ASSERT_TRUE(limit.in_force());
    made = generate(gemini_, "gemini-2.5-flash-image", "a big one");
  }
  EXPECT_EQ(made.value, Json("Cannot save image"));
  EXPECT_EQ(saved_files(), 0u);
  // The same picture is saved whole once the disk has room again.
  EXPECT_TRUE(generate(gemini_, "gemini-2.5-flash-image", "a big one").ok);
  EXPECT_EQ(saved_files(), 1u);
}

TEST_F(ImageCommands, HoldsThePromptToTwelveThousandBytes) {
  const std::string picture = base64_of(test::solid_png(2, 2));
  fakes_.set_answer(Provider::Gemini, FakeRoute::Call, FakeAnswer::json(200, gemini_picture_reply(picture)));
  struct Case {
    const char* name;
    std::string prompt;
    bool made;
  };
  // "é" is two bytes: 6,000 of them are exactly the limit.
  std::string accented;
  for (int i = 0; i < 6000; ++i) accented += "\xC3\xA9";
  const Case cases[] = {
      {"12,000 bytes", std::string(12'000, 'a'), true},
      {"12,000 bytes of two-byte characters", accented, true},
      {"12,001 bytes", std::string(12'001, 'a'), false},
      {"spaces only", "   \n\t ", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const auto made = generate(gemini_, "gemini-2.5-flash-image", c.prompt);
    EXPECT_EQ(made.ok, c.made) << c.name << ": " << made.value;
    if (!c.made) {
      EXPECT_EQ(made.value, Json("Describe an image in under 12 KB")) << c.name;
    }
  }
  // The prompt travels as it was given.
  EXPECT_EQ(fakes_.requests(Provider::Gemini, FakeRoute::Call).back().json->at("contents")[0]["parts"][0]["text"],
            accented);
}

TEST_F(ImageCommands, SpendsOnlyWhereTheRoutingModeAllows) {
  const std::string openrouter = connect("sk-or-v1-image-test-key-0123456789", "router");
  fakes_.set_answer(Provider::OpenRouter, FakeRoute::ImageModels,
                    FakeAnswer::json(200, {{"data", Json::array({{{"id", "vendor/painter"}}})}}));
  const std::string picture = base64_of(test::solid_png(2, 2));
  fakes_.set_answer(Provider::OpenRouter, FakeRoute::Images,
                    FakeAnswer::json(200, {{"data", Json::array({{{"b64_json", picture}}})}}));
  const std::size_t before = fakes_.request_count();
  EXPECT_EQ(generate(openrouter, "vendor/painter", "a cat").value, Json(kFreeOnlyRefusal));
  EXPECT_EQ(fakes_.request_count(), before);
  ASSERT_TRUE(harness_->call("configure_connection", {{"id", gemini_}, {"costMode", "paid"}, {"quotaGroup", ""}}).ok);
  EXPECT_EQ(generate(gemini_, "gemini-2.5-flash-image", "a cat").value, Json(kFreeOnlyRefusal));

  ASSERT_TRUE(harness_->call("set_routing_policy", {{"policy", {{"mode", "balanced"}}}}).ok);
  const auto made = generate(openrouter, "vendor/painter", "a cat");
  ASSERT_TRUE(made.ok) << made.value;
  EXPECT_EQ(made.value["cost"], Json(nullptr));
  const auto sent = fakes_.requests(Provider::OpenRouter, FakeRoute::Images).back();
  EXPECT_EQ(sent.json->dump(), R"({"model":"vendor/painter","prompt":"a cat"})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-or-v1-image-test-key-0123456789");
  EXPECT_EQ(generate(openrouter, "Vendor/Painter", "a cat").value, Json("Refresh and select a listed image model"));
}

TEST_F(ImageCommands, AStopWhileTheAnswerIsHeldEndsWithoutAFile) {
  fakes_.set_answer(Provider::Gemini, FakeRoute::Call,
                    FakeAnswer::held(FakeAnswer::json(200, gemini_picture_reply(base64_of(test::solid_png(2, 2))))));
  auto pending = harness_->call_async(
      "generate_image", Json{{"connectionId", gemini_}, {"model", "gemini-2.5-flash-image"}, {"prompt", "a storm"}});
  // The loop only looks at the condition when it has work, so it is asked in short turns.
  const auto held = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (harness_->run_until([&] { return fakes_.held_count() >= 1; }, std::chrono::milliseconds(20))) return true;
    }
    return false;
  };
  ASSERT_TRUE(held());
  // Another gated command is refused while the generation holds the gate.
  EXPECT_EQ(generate(gemini_, "gemini-2.5-flash-image", "another").value, Json("Stop the current task first"));
  harness_->backend().press_shortcut(kStopShortcut, shell::ShortcutState::Pressed);
  ASSERT_TRUE(harness_->run_until([&] { return pending->has_value(); }, std::chrono::seconds(5)));
  EXPECT_FALSE((*pending)->ok);
  EXPECT_EQ((*pending)->value, Json("Stopped; image service may still complete/bill the request. No automatic retry."));
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, std::chrono::seconds(5)));
  EXPECT_EQ(saved_files(), 0u);
}

}  // namespace
}  // namespace dorv
