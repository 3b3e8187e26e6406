// The account commands through the whole program on the headless shell, against the fake account
// service over HTTPS with the test authority and the session's real Secret Service (read back with
// secret-tool): the pairing round trip with the recording default browser and the loopback
// listener, the checks of both codes, and whether the desktop is paired.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account_client.h"
#include "account/account_vault_entry.h"
#include "harness.h"
#include "platform/credential_store.h"
#include "support/fake_account_service.h"
#include "support/raw_loopback_client.h"
#include "support/recording_browser.h"
#include "support/result_printing.h"
#include "support/session.h"
#include "support/stored_bytes.h"
#include "support/temp_folder.h"
#include "support/wait_and_read.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using test::FakeAccountService;
using test::FakeAnswer;
using test::read_file;
using test::utf16le;

constexpr std::string_view kStartPath = "/api/desktop/start";
constexpr std::string_view kPollPath = "/api/desktop/poll";

// Every byte of every file under `folder`.
std::string folder_bytes(const fs::path& folder) {
  std::string bytes;
  // With an error code, a folder that is missing or cannot be opened yields the end iterator
  // instead of an exception, so its result is an empty string.
  std::error_code ignored;
  for (auto entry = fs::recursive_directory_iterator(folder, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    if (entry->is_regular_file(ignored)) bytes += read_file(entry->path());
  }
  return bytes;
}

// Asks the keyring through a separate program, so the answer does not depend on the code under
// test. An absent entry gives an empty string, which is how the pairing test recognises a
// sign-out.
std::string secret_tool_device_token() {
  return test::run_shell("secret-tool lookup target 'device.app.dorv.account' user 'device' 2>/dev/null");
}

// Each test gets its own data folder and fake service but shares the session's keyring, which is
// why the entry is erased before and after. Members are destroyed in reverse order, so the program
// goes before the service it talks to, and the service before the TLS material it was built from.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the erase, so that a run without a session bus is skipped before the keyring is
    // touched.
    SKIP_WITHOUT_SESSION_BUS();
    (void)AccountVaultEntry(*store_).erase();
  }
  void TearDown() override {
    // The program is ended first, so that it cannot store a token after the erase. This also runs
    // when SetUp skipped the test, hence the check of the store below.
    harness_.reset();
    if (store_) (void)AccountVaultEntry(*store_).erase();
  }

  // The program with the fake service; `handler` records the addresses instead of the desktop's
  // default browser when given.
  void start(DefaultHandler handler = {}) {
    // Keeping the data under the temporary folder puts it within the pairing test's later search
    // for the token.
    StartupOptions options = testing::with_data_dir(temp_.path() / "data");
    options.http = service_.client_options();
    options.default_handler = std::move(handler);
    harness_ = std::make_unique<testing::HarnessApp>(std::move(options));
    ASSERT_TRUE(harness_->start());
  }

  testing::HarnessAnswer call(const std::string& command, Json args = Json::object()) {
    auto answer = harness_->call(command, std::move(args));
    // Keeps the text of every answer, failures included, so that the pairing test can search them
    // all for the token.
    answers_.push_back(answer.value.dump());
    return answer;
  }

  AccountContext context() {
    // Holding the runtime in a member keeps the credentials dereferenced below alive while the
    // context is in use. A test that needs the program fully gone must therefore reset runtime_ as
    // well as harness_.
    runtime_ = harness_->runtime();
    return {*runtime_->credentials, runtime_->http_settings, FakeAccountService::kOrigin};
  }

  test::TempFolder temp_{"dorv-account"};
  test::TestTls tls_{FakeAccountService::tls_names()};
  FakeAccountService service_{tls_};
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  std::unique_ptr<testing::HarnessApp> harness_;
  std::shared_ptr<Runtime> runtime_;
  std::vector<std::string> answers_;
};

// Returns 0 when the address has no port parameter or no digits follow it, so callers check for a
// positive value. An address ending in "&port=40123" gives 40123; the 6 is the length of "&port=".
int port_of(std::string_view address) {
  const auto at = address.find("&port=");
  int port = 0;
  if (at != std::string_view::npos) std::from_chars(address.data() + at + 6, address.data() + address.size(), port);
  return port;
}

TEST_F(AccountCommands, PairsThroughTheBrowserAndTheLoopbackListener) {
  test::RecordingBrowser browser(temp_);
  if (!browser.ready()) GTEST_SKIP() << "Needs the fresh XDG folders of scripts/desktop-session.sh --fresh-xdg";
  ::testing::internal::CaptureStderr();
  // No handler is passed, so the address takes the real route to the default browser. Capturing
  // has already begun, which brings start-up messages into the token search.
  start();

  EXPECT_EQ(call("account_status").value, Json({{"paired", false}}));
  const auto started = call("account_start");
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value["userCode"], FakeAccountService::kUserCode);
  const std::string device_code = started.value["deviceCode"];
  const auto address = browser.wait_for_address();
  ASSERT_TRUE(address);
  const int port = port_of(*address);
  ASSERT_GT(port, 0) << *address;
  // Only the port varies between runs. It is read from the address and put back into the expected
  // text, so that the rest is compared exactly.
  EXPECT_EQ(*address, "https://account.dorv.app/activate/?code=a1B2c3D4&port=" + std::to_string(port));
  EXPECT_EQ(service_.requests().front().body, "{}");

  // The website's page fetches the code from the listener, as a browser would.
  const auto reply = test::raw_exchange(
      port, "GET /dorv-pair HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://account.dorv.app\r\n\r\n");
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes;
  EXPECT_TRUE(reply.bytes.ends_with("\r\n\r\n{\"userCode\":\"a1B2c3D4\"}")) << reply.bytes;

  // Polling before the confirmation must leave the pairing open, because the same device code is
  // used again below and has to succeed then.
  EXPECT_EQ(call("account_poll", {{"deviceCode", device_code}}).value, Json({{"pending", true}}));
  EXPECT_EQ(service_.requests().back().body, R"({"deviceCode":")" + device_code + "\"}");
  service_.confirm("Sam Rivera");
  const auto paired = call("account_poll", {{"deviceCode", device_code}});
  EXPECT_TRUE(paired.ok);
  // The whole value is compared, so an answer that carried the token beside the name would fail
  // here.
  EXPECT_EQ(paired.value, Json({{"user", {{"name", "Sam Rivera"}}}}));
  EXPECT_EQ(call("account_status").value, Json({{"paired", true}}));
  // The keyring entry holds the token as UTF-16LE, not as the plain text the service sent.
  EXPECT_EQ(secret_tool_device_token(), utf16le(FakeAccountService::kToken));

  // A call that needs the token carries it; once signed out, none is sent at all.
  service_.queue("GET", "/api/desktop/chat", FakeAnswer::json(200, Json::object()));
  ASSERT_TRUE(account_call(context(), "GET", "/api/desktop/chat", nullptr, TokenUse::WithDeviceToken));
  EXPECT_EQ(service_.requests().back().header("Authorization"), "Bearer " + std::string(FakeAccountService::kToken));
  EXPECT_TRUE(call("account_disconnect").ok);
  // Counted after the disconnect, so that any request the sign-out itself makes is not mistaken
  // for one sent by the call below.
  const std::size_t sent = service_.requests().size();
  EXPECT_EQ(account_call(context(), "GET", "/api/desktop/chat", nullptr, TokenUse::WithDeviceToken),
            failure(kSignInFirst));
  EXPECT_EQ(service_.requests().size(), sent);
  EXPECT_EQ(call("account_status").value, Json({{"paired", false}}));
  EXPECT_EQ(secret_tool_device_token(), "");

  // The events are read through the harness, so they must be gathered before it is reset.
  std::string said;
  for (const auto& [event, payload] : harness_->events()) said += event + payload.dump();
  // Both owners are released before the captured output is read, so that messages written during
  // shutdown are searched too.
  harness_.reset();
  runtime_.reset();
  // The token reached the keyring and nothing else the program wrote, logged or said.
  said += ::testing::internal::GetCapturedStderr();
  for (const std::string& answer : answers_) said += answer;
  for (const std::string& kept : {folder_bytes(temp_.path()), folder_bytes(std::getenv("XDG_CONFIG_HOME")),
                                  folder_bytes(std::getenv("XDG_CACHE_HOME")), said}) {
    EXPECT_EQ(kept.find(FakeAccountService::kToken), std::string::npos);
    // A search for the plain text would miss the keyring's encoding, where a zero byte follows
    // each ASCII character, so both forms are looked for.
    EXPECT_EQ(kept.find(utf16le(FakeAccountService::kToken)), std::string::npos);
  }
}

TEST_F(AccountCommands, AStartAnswerWithABadCodeOpensNothing) {
  std::vector<std::string> opened;
  start([&opened](std::string_view address) {
    opened.emplace_back(address);
    return Status{};
  });
  const std::string device(FakeAccountService::kDeviceCode);
  // Each row spoils one thing in an otherwise valid answer. The accepted user code has 8
  // hexadecimal digits and the device code 64 characters; the dash replaces the first character,
  // so the length stays right and only the character is wrong.
  const struct {
    const char* name;
    Json answer;
  } refused[] = {
      {"7 digits", {{"userCode", "a1b2c3d"}, {"deviceCode", device}}},
      {"9 digits", {{"userCode", "a1b2c3d4e"}, {"deviceCode", device}}},
      {"a g among them", {{"userCode", "a1b2c3g4"}, {"deviceCode", device}}},
      {"a number", {{"userCode", 12345678}, {"deviceCode", device}}},
      {"no user code", {{"deviceCode", device}}},
      {"not an object", Json::array({"a1b2c3d4"})},
      {"device code of 63", {{"userCode", "a1b2c3d4"}, {"deviceCode", device.substr(1)}}},
      {"device code with a dash", {{"userCode", "a1b2c3d4"}, {"deviceCode", "-" + device.substr(1)}}},
      {"no device code", {{"userCode", "a1b2c3d4"}}},
  };
  for (const auto& c : refused) {
    service_.queue("POST", std::string(kStartPath), FakeAnswer::json(200, c.answer));
    // The service answers 200 in these rows, so the refusal comes from the program's own check of
    // the codes.
    EXPECT_EQ(call("account_start").value, Json("Invalid pairing code")) << c.name;
  }
  // Checked after the whole table: a bad device code must keep the browser closed even when the
  // user code beside it is valid.
  EXPECT_TRUE(opened.empty());

  // Letters of either case are accepted, and the code reaches the address as it was sent, without
  // being lower-cased.
  service_.queue("POST", std::string(kStartPath),
                 FakeAnswer::json(200, {{"userCode", "A1b2C3d4"}, {"deviceCode", device}}));
  const auto mixed_case = call("account_start");
  EXPECT_TRUE(mixed_case.ok) << mixed_case.value;
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("https://account.dorv.app/activate/?code=A1b2C3d4&port=")) << opened[0];

  service_.queue("POST", std::string(kStartPath), FakeAnswer::json(503, {{"error", "Pairing is paused."}}));
  // For an error status the service's own message is passed on in place of the pairing code
  // message, and the count below shows that no further address was opened.
  EXPECT_EQ(call("account_start").value, Json("Pairing is paused."));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(AccountCommands, ANewerStartEndsTheOlderListener) {
  std::vector<std::string> opened;
  std::mutex mutex;
  start([&](std::string_view address) {
    std::lock_guard guard(mutex);
    opened.emplace_back(address);
    return Status{};
  });
  ASSERT_TRUE(call("account_start").ok);
  ASSERT_TRUE(call("account_start").ok);
  ASSERT_EQ(opened.size(), 2u);
  const int older = port_of(opened[0]);
  const int newer = port_of(opened[1]);
  // Rules out the 0 that port_of gives for a missing port, which would make the connection check
  // below pass for the wrong reason. The next line makes sure the check does not probe the newer
  // listener.
  ASSERT_GT(older, 0);
  ASSERT_NE(older, newer);
  // Repeats the attempt until the connection is refused, because the older listener may still be
  // closing when the second start has answered.
  EXPECT_TRUE(test::eventually([&] { return !test::RawLoopbackClient(older).connected(); }))
      << "the older listener still answers";
  const auto reply = test::raw_exchange(newer, "GET /dorv-pair HTTP/1.1\r\nOrigin: https://account.dorv.app\r\n\r\n");
  EXPECT_TRUE(reply.bytes.ends_with("{\"userCode\":\"a1B2c3D4\"}")) << reply.bytes;
}

TEST_F(AccountCommands, APollChecksTheCodeAndReadsOnlyAStringToken) {
  start();
  const std::string device(FakeAccountService::kDeviceCode);
  // The codes are 63 characters, 65 characters, 64 with a dash at the end, and empty, so length
  // and alphabet are tested apart.
  for (const std::string& code : {device.substr(1), device + "a", device.substr(1) + "-", std::string()}) {
    EXPECT_EQ(call("account_poll", {{"deviceCode", code}}).value, Json("Invalid pairing request")) << code;
  }
  // No request at all shows that the code is checked before anything is sent.
  EXPECT_EQ(service_.requests().size(), 0u);

  // Only a string token completes a pairing. The other shapes arrive with status 200 and count as
  // still waiting, so a poll can be repeated after them.
  const struct {
    const char* name;
    Json answer;
  } pending[] = {
      {"null token", {{"token", nullptr}, {"user", {{"name", "Sam"}}}}},
      {"number token", {{"token", 5}}},
      {"no token", {{"status", "waiting"}}},
      {"an array", Json::array({"token"})},
  };
  for (const auto& c : pending) {
    service_.queue("POST", std::string(kPollPath), FakeAnswer::json(200, c.answer));
    EXPECT_EQ(call("account_poll", {{"deviceCode", device}}).value, Json({{"pending", true}})) << c.name;
  }
  // Confirms that none of the answers above left something in the keyring that would count as a
  // pairing.
  EXPECT_EQ(call("account_status").value, Json({{"paired", false}}));

  service_.queue("POST", std::string(kPollPath), FakeAnswer::json(410, {{"error", "This pairing expired."}}));
  EXPECT_EQ(call("account_poll", {{"deviceCode", device}}).value, Json("This pairing expired."));
  // Without a name the answer is still a pairing, and still without the token.
  service_.queue("POST", std::string(kPollPath), FakeAnswer::json(200, {{"token", "t-2"}, {"user", {{"name", 7}}}}));
  // The name is a number here, so the user is left out and the answer is an empty object. That
  // differs from the pending answer, and the token is stored all the same.
  EXPECT_EQ(call("account_poll", {{"deviceCode", device}}).value, Json::object());
  EXPECT_EQ(secret_tool_device_token(), utf16le("t-2"));
}

}  // namespace
}  // namespace dorv
