// Publishing through a bot and a bot's profile photo through the command harness, against the fake
// Bot API over loopback HTTPS; the uploads are taken apart as a Bot API server would. Pictures are
// placed in the test's own Downloads/"Dorv Images".
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "studio_folders.h"
#include "support/fake_bot_api.h"
#include "support/memory_credential_store.h"
#include "support/multipart_form.h"
#include "support/picture_fixtures.h"
#include "support/test_tls.h"

namespace dorv {
namespace {

using test::BotAnswer;
using test::BotService;
namespace fs = std::filesystem;

// The tests compare the whole sentence, so a change to the program's wording has to be repeated
// here. One message covers blank text, overlong text and an overlong caption.
constexpr const char* kTextLimit = "Enter text: max 4096 characters, or 1024 with an image";

// One character outside the Basic Multilingual Plane: one code point, two UTF-16 units, four bytes.
std::string astral(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xF0\x9F\x98\x80";
  return text;
}

// A request without a Content-Type is parsed with an empty one. The result is optional, so each
// test asserts it before looking at the parts.
std::optional<std::vector<test::FormPart>> form_of(const test::BotRequest& request) {
  return test::parse_multipart_form(request.header("Content-Type").value_or(""), request.body);
}

// Runs the program against a fake Bot API with one Telegram bot already connected; a test then
// queues the fake's answer, calls a command and reads the last request back. Members are destroyed
// in reverse order, so the program goes first and the fake, the keyring and the folders it was
// given outlive it.
class BotPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    start(bots_.client_options());
    telegram_ = connect("telegram");
    // Has to exist before place_picture runs, because opening an output stream does not create
    // missing folders.
    fs::create_directories(image_folder());
  }

  // The program again on the same data folder and keyring, with other HTTP settings.
  void start(HttpClientOptions http) {
    // The old program is destroyed before the new one is built. Assigning alone would construct
    // the second while the first still had the same data folder open.
    harness_.reset();
    harness_ = std::make_unique<testing::HarnessApp>(folders_.options(std::move(http), credentials_));
    ASSERT_TRUE(harness_->start());
  }

  // Connects a bot and returns its account id, taken from the last entry of the list the command
  // answers, so it relies on a new account being put at the end. On a refusal the test is marked
  // failed and the id is empty.
  std::string connect(const std::string& service) {
    const auto list = harness_->call("connect_social", {{"service", service}, {"token", "7001:AAtest_token-value"}});
    EXPECT_TRUE(list.ok) << list.value;
    return list.ok ? list.value.back()["id"].get<std::string>() : std::string();
  }

  // Writes the bytes as given, whatever the name's ending says, so a test can pass plain text or
  // filler off as a .png.
  fs::path place_picture(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = image_folder() / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Without an image the imagePath argument is left out altogether; an empty string is still
  // passed on, and the program treats that as a photo post.
  testing::HarnessAnswer publish(const std::string& text, std::optional<std::string> image = std::nullopt,
                                 const std::string& target = "@dorv_channel") {
    Json args = {{"id", telegram_}, {"target", target}, {"text", text}};
    if (image) args["imagePath"] = *image;
    return harness_->call("social_publish", args);
  }

  fs::path image_folder() const { return folders_.image_folder(); }

  test::StudioFolders folders_;
  test::TestTls tls_{test::FakeBotApi::tls_names()};
  test::FakeBotApi bots_{tls_};
  // Shared with each program that start() builds, so the token saved by the first is still there
  // for the next and telegram_ stays a valid id after a restart.
  std::shared_ptr<test::MemoryCredentialStore> credentials_ = std::make_shared<test::MemoryCredentialStore>();
  std::unique_ptr<testing::HarnessApp> harness_;
  std::string telegram_;
};

// The body is compared byte for byte: the leading spaces, the line break and the trailing space
// must survive, although white space alone would be refused as blank.
TEST_F(BotPictures, ATextPostSendsExactlyTheTextAndTheTarget) {
  bots_.queue(BotService::Telegram, "sendMessage", BotAnswer::ok({{"message_id", 42}, {"chat", {{"id", -1001}}}}));
  const auto sent = publish("  hello\nworld ");
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(sent.value.dump(), R"({"chatId":-1001,"confirmed":true,"messageId":42})");
  EXPECT_EQ(bots_.requests().back().body, R"({"chat_id":"@dorv_channel","text":"  hello\nworld "})");

  // A result without the message's members still confirms.
  const auto bare = harness_->call("social_publish",
                                   {{"id", telegram_}, {"target", "-1001"}, {"text", "hi"}, {"imagePath", nullptr}});
  // A null imagePath counts as no image, so this is still a plain JSON text post, and the numeric
  // target travels as a string.
  ASSERT_TRUE(bare.ok) << bare.value;
  EXPECT_EQ(bare.value.dump(), R"({"chatId":null,"confirmed":true,"messageId":null})");
  EXPECT_EQ(bots_.requests().back().body, R"({"chat_id":"-1001","text":"hi"})");

  // A refused send is reported with its status and not sent again.
  bots_.queue(BotService::Telegram, "sendMessage", test::FakeAnswer::json(429, {{"ok", false}}));
  // Taken after the earlier sends, so the check below sees this one alone: an automatic retry
  // would make it before + 2.
  const std::size_t before = bots_.requests().size();
  EXPECT_EQ(publish("again").value,
            Json("Service returned HTTP 429. Check token, permissions and quota. Raw response is withheld to protect "
                 "secrets."));
  EXPECT_EQ(bots_.requests().size(), before + 1);
}

// Each limit is tried at its edge with characters that weigh differently in each encoding. 4,096
// of them are 8,192 UTF-16 units and 16,384 bytes, so counting either of those would refuse a text
// that must pass, while 4,095 of them plus "ab" makes 4,097 and must fail.
TEST_F(BotPictures, CountsTheTextInCodePoints) {
  const std::string picture = place_picture("dorv-a.png", test::solid_png(4, 4)).string();
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> image;
    bool sent;
  };
  const Case cases[] = {
      {"4,096 astral characters", astral(4096), std::nullopt, true},
      {"4,097 characters", astral(4095) + "ab", std::nullopt, false},
      {"a caption of 1,024 astral characters", astral(1024), picture, true},
      {"a caption of 1,025 characters", astral(1024) + "a", picture, false},
      {"white space only", " \n \t", std::nullopt, false},
      {"an empty caption", "", picture, false},
  };
  for (const Case& c : cases) {
    const auto answer = publish(c.text, c.image);
    EXPECT_EQ(answer.ok, c.sent) << c.name << ": " << answer.value;
    if (!c.sent) {
      EXPECT_EQ(answer.value, Json(kTextLimit)) << c.name;
    }
  }
}

// The account "nobody" does not exist, so the first answer naming the target shows that the target
// is checked first. With a valid target the same call gets as far as the missing account.
TEST_F(BotPictures, RefusesATargetBeforeLookingForTheAccount) {
  EXPECT_EQ(harness_->call("social_publish", {{"id", "nobody"}, {"target", "bad target"}, {"text", "x"}}).value,
            Json("Use a chat ID or @channel username"));
  EXPECT_EQ(harness_->call("social_publish", {{"id", "nobody"}, {"target", "@ok"}, {"text", "x"}}).value,
            Json("Connect a bot first"));
  // Any string, even an empty one, makes it a photo post that the picture check refuses.
  EXPECT_EQ(publish("x", "").value, Json("Image file unavailable"));
  // This path is outside the picture folder and also missing, and the answer is about the missing
  // file: existence is checked before location.
  EXPECT_EQ(publish("x", (folders_.downloads() / "elsewhere.png").string()).value, Json("Image file unavailable"));
  // This file exists but lies one level above the picture folder, so only its place is left to
  // refuse.
  const fs::path loose = folders_.downloads() / "loose.png";
  std::ofstream(loose) << "x";
  EXPECT_EQ(publish("x", loose.string()).value, Json("Only generated images in Downloads / Dorv Images are accepted"));
}

// Compares the uploaded bytes with those written to disk, so scaling or re-encoding a published
// picture would fail here. The exact count of three parts also rules out an extra field.
TEST_F(BotPictures, APhotoPostUploadsTheSameFileInOrder) {
  const auto png = test::solid_png(40, 30);
  const fs::path picture = place_picture("dorv-1234.png", png);
  bots_.queue(BotService::Telegram, "sendPhoto", BotAnswer::ok({{"message_id", 7}, {"chat", {{"id", 99}}}}));
  const auto sent = publish("a caption \xF0\x9F\x98\x80", picture.string());
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(sent.value.dump(), R"({"chatId":99,"confirmed":true,"messageId":7})");
  // A copy, so the request and the form parsed from it do not depend on the fake's own list.
  const test::BotRequest request = bots_.requests().back();
  EXPECT_EQ(request.method, "sendPhoto");
  const auto form = form_of(request);
  ASSERT_TRUE(form);
  ASSERT_EQ(form->size(), 3u);
  EXPECT_EQ((*form)[0].name, "chat_id");
  EXPECT_EQ((*form)[0].bytes, "@dorv_channel");
  EXPECT_EQ((*form)[1].name, "caption");
  EXPECT_EQ((*form)[1].bytes, "a caption \xF0\x9F\x98\x80");
  EXPECT_EQ((*form)[2].name, "photo");
  EXPECT_EQ((*form)[2].filename, "dorv-1234.png");
  EXPECT_EQ((*form)[2].bytes, std::string(png.begin(), png.end()));
}

// The limit is decimal and inclusive: 10,000,000 bytes go out and one more is refused, well below
// the 10,485,760 of a binary megabyte count. The files hold nothing but the byte 1, so a published
// picture is judged by size and not decoded.
TEST_F(BotPictures, UploadsUpToTenMillionBytes) {
  struct Case {
    std::size_t size;
    bool sent;
  };
  for (const Case c : {Case{10'000'000, true}, Case{10'000'001, false}}) {
    const fs::path picture =
        place_picture("big-" + std::to_string(c.size) + ".png", std::vector<std::uint8_t>(c.size, 1));
    // Read anew in each round, so the refused size can be shown to have sent nothing after the
    // accepted one did.
    const std::size_t before = bots_.requests().size();
    const auto sent = publish("big", picture.string());
    EXPECT_EQ(sent.ok, c.sent) << c.size << ": " << sent.value;
    if (c.sent) {
      const auto form = form_of(bots_.requests().back());
      ASSERT_TRUE(form);
      EXPECT_EQ(form->back().bytes.size(), c.size);
    } else {
      EXPECT_EQ(sent.value, Json("Image exceeds 10 MB upload limit"));
      EXPECT_EQ(bots_.requests().size(), before);
    }
  }
}

// A post refused here never reaches the Bot API, and its message says so or names what to mend;
// only a post that went out and got no answer leaves the outcome unknown.
TEST_F(BotPictures, ARefusalBeforeTheNetworkIsToldApartFromALostAnswer) {
  const std::string unsendable_name =
      "Nothing was sent: a picture whose file name holds a line break or a tab cannot be uploaded. Rename the file "
      "and try again.";
  const std::string fine = place_picture("dorv-fine.png", test::solid_png(4, 4)).string();
  // Connecting the bot may already have sent requests, so the refusals are measured from here and
  // not from zero.
  const std::size_t connected = bots_.requests().size();
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> image;
    std::string target;
    std::string message;
  };
  // Each case breaks one rule and keeps the rest valid, so the expected message can only come from
  // that rule.
  const Case cases[] = {
      {"blank text", " \n", std::nullopt, "@dorv_channel", kTextLimit},
      {"a target that is neither an id nor a channel", "hi", std::nullopt, "dorv channel",
       "Use a chat ID or @channel username"},
      {"a picture that is not there", "hi", (image_folder() / "gone.png").string(), "@dorv_channel",
       "Image file unavailable"},
      {"a picture over 10 MB", "hi", place_picture("dorv-large.png", std::vector<std::uint8_t>(10'000'001, 1)).string(),
       "@dorv_channel", "Image exceeds 10 MB upload limit"},
      {"a file name with a line break", "hi", place_picture("dorv\nline.png", test::solid_png(4, 4)).string(),
       "@dorv_channel", unsendable_name},
      {"a file name with a tab", "hi", place_picture("dorv\ttab.png", test::solid_png(4, 4)).string(), "@dorv_channel",
       unsendable_name},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(publish(c.text, c.image, c.target).value, Json(c.message)) << c.name;
  }
  EXPECT_EQ(bots_.requests().size(), connected);

  const std::string unknown =
      "Network outcome unknown. Check the target before trying again; no automatic publish retry.";
  HttpClientOptions impatient = bots_.client_options();
  // Shorter than the five seconds the slow answer takes, so the client gives up first. The other
  // settings stay those the fake needs, and the program is started again because it takes its HTTP
  // options at construction.
  impatient.total_timeout = std::chrono::milliseconds(1500);
  start(impatient);
  // What counts is whether the head of an answer arrived. With none inside the time-out the
  // outcome is unknown; once a head has come, a body that never completes is reported as an
  // invalid response.
  const struct {
    const char* name;
    BotAnswer answer;
    std::optional<std::string> image;
    std::string message;
  } sent[] = {
      {"no answer before the time-out", test::FakeAnswer::json(200, {{"ok", true}}).after(std::chrono::seconds(5)),
       std::nullopt, unknown},
      {"a body cut short after the head", BotAnswer::cut_short(R"({"ok":true,"result":{"mess)", 400), std::nullopt,
       "Invalid service response"},
      {"a body stalled after the head", BotAnswer::declared_then_stall(400), std::nullopt, "Invalid service response"},
      {"a photo whose answer is cut short", BotAnswer::cut_short(R"({"ok":tr)", 90), fine, "Invalid service response"},
  };
  for (const auto& c : sent) {
    // The answer is queued under the method this post will use: sendPhoto with an image,
    // sendMessage without.
    bots_.queue(BotService::Telegram, c.image ? "sendPhoto" : "sendMessage", c.answer);
    const std::size_t before = bots_.requests().size();
    EXPECT_EQ(publish("hi", c.image).value, Json(c.message)) << c.name;
    EXPECT_EQ(bots_.requests().size(), before + 1) << c.name << ": sent once";
  }
}

// A 3000 by 1000 picture is scaled until its longer side is 1024, and the height follows: 1000 ×
// 1024 / 3000 = 341.3, stored as 341.
TEST_F(BotPictures, SetsAProfilePhotoAsAFittedJpeg) {
  const fs::path picture = place_picture("dorv-wide.png", test::solid_png(3000, 1000));
  const auto set = harness_->call("set_bot_photo", {{"id", telegram_}, {"imagePath", picture.string()}});
  ASSERT_TRUE(set.ok) << set.value;
  EXPECT_EQ(set.value, Json("Bot profile photo updated"));
  const test::BotRequest request = bots_.requests().back();
  EXPECT_EQ(request.method, "setMyProfilePhoto");
  const auto form = form_of(request);
  ASSERT_TRUE(form);
  ASSERT_EQ(form->size(), 2u);
  EXPECT_EQ((*form)[0].name, "photo");
  EXPECT_FALSE((*form)[0].filename);
  EXPECT_EQ((*form)[0].bytes, R"({"photo":"attach://picture","type":"static"})");
  EXPECT_EQ((*form)[1].name, "picture");
  EXPECT_EQ((*form)[1].filename, "profile.jpg");
  EXPECT_EQ((*form)[1].content_type, "image/jpeg");
  const auto jpeg = test::read_back(std::vector<std::uint8_t>((*form)[1].bytes.begin(), (*form)[1].bytes.end()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 1024);
  EXPECT_EQ(jpeg->height, 341);
}

TEST_F(BotPictures, AProfilePhotoIsRefusedWithoutAnUpload) {
  const std::string bale = connect("bale");
  // Counted after the second bot is connected, so one comparison after the three refusals covers
  // them all.
  const std::size_t before = bots_.requests().size();
  // A Bale bot is refused before the picture is even looked for.
  EXPECT_EQ(harness_->call("set_bot_photo", {{"id", bale}, {"imagePath", "/nowhere.png"}}).value,
            Json("Bale profile photo must be configured through its BotFather interface"));
  const fs::path huge = place_picture("huge.png", test::solid_png(4001, 4000));
  EXPECT_EQ(harness_->call("set_bot_photo", {{"id", telegram_}, {"imagePath", huge.string()}}).value,
            Json("Profile image dimensions are too large"));
  // The name ends in .png but the content is two letters: the format is judged by the bytes.
  const fs::path text = place_picture("notes.png", {'h', 'i'});
  EXPECT_EQ(harness_->call("set_bot_photo", {{"id", telegram_}, {"imagePath", text.string()}}).value,
            Json("Invalid image format"));
  EXPECT_EQ(bots_.requests().size(), before);

  const fs::path picture = place_picture("ok.png", test::solid_png(10, 10));
  bots_.queue(BotService::Telegram, "setMyProfilePhoto",
              test::FakeAnswer::json(200, {{"ok", false}, {"description", "no"}}));
  EXPECT_EQ(harness_->call("set_bot_photo", {{"id", telegram_}, {"imagePath", picture.string()}}).value,
            Json("Photo operation rejected. Check size, permissions and format; no automatic retry."));
  // Here the "ok" member is missing instead of false, and the post is still rejected: HTTP 200
  // alone does not confirm a photo.
  bots_.queue(BotService::Telegram, "sendPhoto", test::FakeAnswer::json(200, {{"result", true}}));
  EXPECT_EQ(publish("x", picture.string()).value,
            Json("Photo operation rejected. Check size, permissions and format; no automatic retry."));
}

}  // namespace
}  // namespace dorv
