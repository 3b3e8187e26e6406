// Stored OAuth credentials: the stored form and its reader, reading and writing records through the
// credential store (the session's Secret Service and the in-memory store alike), the account list,
// the summary's JSON and the two command bodies.
#include "social/oauth_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/credential_backends.h"
#include "support/memory_credential_store.h"
#include "support/session.h"
#include "vault/credential_vault.h"

namespace dorv {
namespace {

using namespace std::string_literals;
using test::Backend;

constexpr std::string_view kNoAdapter =
    "This provider has no native OAuth adapter yet. Use its website through desktop control.";
// This message means that no secret could be read for the provider. kReconnect means that one was
// read but is not a valid record of that provider.
constexpr std::string_view kConnectFirst = "Connect this OAuth account first";
constexpr std::string_view kReconnect = "Reconnect this account";
constexpr std::string_view kCannotStore = "Cannot securely store OAuth credentials";
constexpr std::string_view kCannotRemove = "Cannot remove credentials (possibly already disconnected)";
constexpr std::string_view kRemoved =
    "Local credentials removed. Revoke Dorv in the provider's connected-app settings to remove remote "
    "authorization too.";

// A record in ordinary strings, so that the tables below can list one in braces and a test can
// pick a field through a pointer to member. The initialisers depend on the order of these members.
struct Fields {
  std::string provider, client_id, client_secret, access_token, refresh_token;
  std::uint64_t expires;
  std::string account;
};

// Builds the record that goes to the store, wrapping the client secret and the two tokens in
// SecretString.
Credentials record_of(const Fields& fields) {
  Credentials record;
  record.provider = fields.provider;
  record.client_id = fields.client_id;
  record.client_secret = SecretString(fields.client_secret);
  record.access_token = SecretString(fields.access_token);
  record.refresh_token = SecretString(fields.refresh_token);
  record.expires = fields.expires;
  record.account = fields.account;
  return record;
}

// Uses EXPECT rather than ASSERT, so one run reports each field that differs.
void expect_record(const Credentials& record, const Fields& fields) {
  EXPECT_EQ(record.provider, fields.provider);
  EXPECT_EQ(record.client_id, fields.client_id);
  EXPECT_EQ(record.client_secret.view(), fields.client_secret);
  EXPECT_EQ(record.access_token.view(), fields.access_token);
  EXPECT_EQ(record.refresh_token.view(), fields.refresh_token);
  EXPECT_EQ(record.expires, fields.expires);
  EXPECT_EQ(record.account, fields.account);
}

// These fields and x_text below describe the same record and have to change together. Other tests
// build on its details: the account and the access token both have eight characters, and
// "dorv_dev" occurs once in the text.
const Fields x_fields{"x", "client-x", "secret-x", "access-x", "refresh-x", 1767225600000, "dorv_dev"};
// Written out by hand, so that the stored form is checked against fixed bytes and not against its
// own writer. No value may hold a comma or a brace, because unreadable_x_records() finds the end
// of a member by them.
const std::string x_text =
    R"({"provider":"x","client_id":"client-x","client_secret":"secret-x","access_token":"access-x",)"
    R"("refresh_token":"refresh-x","expires":1767225600000,"account":"dorv_dev"})";
// The same pairing as for X: these fields and youtube_text are one record in two forms.
const Fields youtube_fields{"youtube",    "client-yt",   "secret-yt",   "ya29.access",
                            "1//refresh", 1767229200000, "Dorv Channel"};
const std::string youtube_text =
    R"({"provider":"youtube","client_id":"client-yt","client_secret":"secret-yt","access_token":"ya29.access",)"
    R"("refresh_token":"1//refresh","expires":1767229200000,"account":"Dorv Channel"})";

// Each test runs once per backend, so what it expects has to hold for the in-memory store and for
// the Secret Service alike.
class OAuthStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The in-memory store needs no session bus, so its tests run where the others are skipped.
    if (GetParam() == Backend::SecretService) SKIP_WITHOUT_SESSION_BUS();
    store_ = test::make_store(GetParam());
    clear();
  }
  void TearDown() override {
    // SetUp may have ended before it made the store, and googletest still calls TearDown.
    if (store_) clear();
  }

  void clear() {
    // Failures are ignored, because most entries are simply not there.
    for (auto provider : kOAuthProviders) (void)store_->erase(provider, credential_service::kOAuth);
  }
  // Puts a secret text into a provider's entry as another program could have left it there.
  void plant(std::string_view provider, std::string_view text) {
    // Goes past store_oauth_credentials and its checks, so the text need not be a record at all.
    ASSERT_TRUE(write_secret(*store_, credential_service::kOAuth, provider, text));
  }
  // Gives the raw text, without parsing it. No value means that no secret could be read, which
  // keeps a missing entry apart from one that holds an empty text.
  std::optional<std::string> stored_text(std::string_view provider) {
    auto secret = read_secret(*store_, credential_service::kOAuth, provider);
    if (!secret) return std::nullopt;
    return std::string(secret->view());
  }
  std::string connections_text() { return to_json_text(oauth_connections(*store_)); }

  std::unique_ptr<CredentialStore> store_;
  // disconnect_oauth takes this gate while it works. Tests check afterwards that it is free again,
  // on success and on failure.
  TaskGate gate_;
};

TEST_P(OAuthStoreTest, RecordsAreStoredInTheirCompactFormAndReadBack) {
  struct Case {
    const char* name;
    Fields fields;
    std::string stored;
  };
  // The stored texts show what the writer escapes: quotes, backslashes and control characters, the
  // latter as \t, \n or four lower-case hex digits. Slashes and characters beyond ASCII are
  // written as they are. The largest expiry, 18446744073709551615, would lose its last digits if
  // it passed through a double.
  const Case cases[] = {
      {"an X record", x_fields, x_text},
      {"a public client without a refresh token",
       {"youtube", "client-yt", "", "ya29.a0", "", 0, "Caf\u00e9 \u2013 \U0001F3AC"},
       R"({"provider":"youtube","client_id":"client-yt","client_secret":"","access_token":"ya29.a0",)"
       R"("refresh_token":"","expires":0,"account":"Caf)"
       "\u00e9 \u2013 \U0001F3AC\"}"},
      {"texts that need escapes and the largest expiry",
       {"x", "id/with\\slash", "s\"q", "tab\there", "line\nbreak", std::numeric_limits<std::uint64_t>::max(),
        "ctl\x01\x1f"},
       R"({"provider":"x","client_id":"id/with\\slash","client_secret":"s\"q","access_token":"tab\there",)"
       R"("refresh_token":"line\nbreak","expires":18446744073709551615,"account":"ctl\u0001\u001f"})"},
  };
  for (const auto& [name, fields, stored] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store_oauth_credentials(*store_, record_of(fields)));
    EXPECT_EQ(stored_text(fields.provider), stored);
    auto loaded = load_oauth_credentials(*store_, fields.provider);
    ASSERT_TRUE(loaded) << loaded.error();
    expect_record(*loaded, fields);
    // The summary carries the provider, the account and the expiry, and none of the secrets.
    EXPECT_EQ(clone_oauth_account(*loaded), (OAuthConnection{fields.provider, fields.account, fields.expires}));
  }
}

TEST_P(OAuthStoreTest, TheReaderTakesAnyOrderUnknownMembersAndWhiteSpaceAndTheRewriteDropsExtras) {
  const std::string texts[] = {
      // the members in reverse order, spread over lines, with white space after the object
      "\r\n {\n\t\"account\" : \"dorv_dev\",\n \"expires\":1767225600000 ,\"refresh_token\":\"refresh-x\","
      "\"access_token\":\"access-x\",\"client_secret\":\"secret-x\",\"client_id\":\"client-x\","
      "\"provider\":\"x\"}\n \t",
      // members the reader does not know, of every kind, around the seven
      R"({"scope":"tweet.write users.read","provider":"x","nested":{"a":[1,-2.5e+3,true,false,null,{"b":"c"}],)"
      R"("e":{}},"client_id":"client-x","client_secret":"secret-x","access_token":"access-x","list":[],)"
      R"("refresh_token":"refresh-x","expires":1767225600000,"account":"dorv_dev","token_type":"bearer"})",
      // names and values written with escapes
      R"({"\u0070rovider":"\u0078","client_id":"client\u002dx","client_secret":"secret-x",)"
      R"("access\u005ftoken":"access-x","refresh_token":"refresh\u002dx","expires":1767225600000,"account":"dorv_dev"})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    plant("x", text);
    auto loaded = load_oauth_credentials(*store_, "x");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->access_token.view(), "access-x");
    EXPECT_EQ(loaded->account, "dorv_dev");
    // Written again (as after a refresh), the record holds its seven members and nothing else.
    ASSERT_TRUE(store_oauth_credentials(*store_, *loaded));
    EXPECT_EQ(stored_text("x"), x_text);
  }
}

// Every way a stored secret can fail to be a record of its entry's provider.
std::vector<std::pair<std::string, std::string>> unreadable_x_records() {
  // Where a record is spelled out in full, one thing in it is wrong, so the refusal can have no
  // other cause. An expiry of 1.0 is refused although its value is whole, and 18446744073709551616
  // is one more than 64 bits can hold. Cutting the last character off x_text removes the closing
  // brace, so that something can be added inside the object. The 300 nested arrays are valid JSON
  // and fail by their depth alone.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "not json"},
      {"empty", ""},
      {"a JSON text that is not an object", "[" + x_text + "]"},
      {"expires as a string", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                              R"("refresh_token":"r","expires":"1767225600000","account":"d"})"},
      {"expires with a fraction", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                                  R"("refresh_token":"r","expires":1.0,"account":"d"})"},
      {"expires with an exponent", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                                   R"("refresh_token":"r","expires":1e3,"account":"d"})"},
      {"expires negative", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                           R"("refresh_token":"r","expires":-1,"account":"d"})"},
      {"expires past 64 bits", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                               R"("refresh_token":"r","expires":18446744073709551616,"account":"d"})"},
      {"expires null", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                       R"("refresh_token":"r","expires":null,"account":"d"})"},
      {"a token as a number", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":5,)"
                              R"("refresh_token":"r","expires":1,"account":"d"})"},
      {"a token given twice", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a",)"
                              R"("access_token":"b","refresh_token":"r","expires":1,"account":"d"})"},
      {"text after the object", x_text + "x"},
      {"a second object", x_text + x_text},
      {"a trailing comma", x_text.substr(0, x_text.size() - 1) + ",}"},
      {"a byte-order mark", "\uFEFF" + x_text},
      {"a lone surrogate escape", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"\ud800",)"
                                  R"("refresh_token":"r","expires":1,"account":"d"})"},
      {"an unknown escape", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"\x41",)"
                            R"("refresh_token":"r","expires":1,"account":"d"})"},
      {"a raw tab inside a string",
       "{\"provider\":\"x\",\"client_id\":\"c\",\"client_secret\":\"s\","
       "\"access_token\":\"a\tb\",\"refresh_token\":\"r\",\"expires\":1,\"account\":\"d\"}"},
      {"a string left open", R"({"provider":"x","client_id":"c","client_secret":"s","access_token":"a)"},
      {"an unknown member that is not JSON", x_text.substr(0, x_text.size() - 1) + R"(,"extra":tru})"},
      {"an unknown member nested too deep",
       x_text.substr(0, x_text.size() - 1) + ",\"deep\":" + std::string(300, '[') + std::string(300, ']') + "}"},
      {"the record of the other provider", youtube_text},
  };
  // Each of the seven members left out in turn. No value in x_text holds a comma or a brace, so a
  // member ends at the next one.
  for (std::string_view field :
       {"provider", "client_id", "client_secret", "access_token", "refresh_token", "expires", "account"}) {
    std::string text = x_text;
    // The quotes and the colon make the search match a member's name and not a value.
    auto start = text.find("\"" + std::string(field) + "\":");
    auto end = text.find_first_of(",}", start);
    // For "provider" the member starts at 1 and its comma is at 15, so 15 characters go and the
    // text begins {"client_id". The account comes last and ends at the brace, with no comma after
    // it, so the one before it has to go instead or the text would fail for that comma.
    if (text[end] == ',') {
      text.erase(start, end + 1 - start);
    } else {
      text.erase(start - 1, end - (start - 1));  // the last member, with the comma before it
    }
    cases.emplace_back("without " + std::string(field), text);
  }
  return cases;
}

TEST_P(OAuthStoreTest, AnUnreadableRecordAsksToReconnectIsLeftOutAndStaysUntilRemoved) {
  for (const auto& [name, text] : unreadable_x_records()) {
    SCOPED_TRACE(name);
    // Both entries are planted anew in each round, because the end of a round removes the X
    // record.
    plant("x", text);
    plant("youtube", youtube_text);
    auto loaded = load_oauth_credentials(*store_, "x");
    ASSERT_FALSE(loaded);
    // An empty text gives this message too: there is an entry, it just holds no record.
    EXPECT_EQ(loaded.error(), kReconnect);
    // The bad X record does not stop the list, which goes on to the YouTube account behind it.
    EXPECT_EQ(list_oauth_accounts(*store_), (std::vector<OAuthConnection>{{"youtube", "Dorv Channel", 1767229200000}}));
    // Neither reading nor listing touches the record.
    EXPECT_EQ(stored_text("x"), text);
    // Removing a record must not depend on reading it, or an unreadable one could never be cleared
    // away.
    EXPECT_EQ(disconnect_oauth(gate_, *store_, "x"), Json(kRemoved));
    EXPECT_EQ(stored_text("x"), std::nullopt);
  }
}

TEST_P(OAuthStoreTest, WithoutAReadableSecretTheAccountMustBeConnectedFirst) {
  // SetUp has emptied the store, so these reads find no entry.
  for (auto provider : kOAuthProviders) {
    SCOPED_TRACE(provider);
    EXPECT_EQ(load_oauth_credentials(*store_, provider).error(), kConnectFirst);
  }
  EXPECT_EQ(connections_text(), "[]");
  EXPECT_EQ(oauth_accounts_json_text(list_oauth_accounts(*store_)), "[]");

  // A blob that is not UTF-16 text cannot be read as a secret at all.
  ASSERT_TRUE(store_->write("x", credential_service::kOAuth, "odd"));
  // Three bytes cannot be whole UTF-16 units, so the read itself fails before there is any text to
  // parse. That is why the message is to connect first and not to reconnect.
  EXPECT_EQ(load_oauth_credentials(*store_, "x").error(), kConnectFirst);
  EXPECT_EQ(connections_text(), "[]");
}

TEST_P(OAuthStoreTest, TheListGivesXBeforeYoutubeWithTheStoredExpiry) {
  plant("youtube", youtube_text);
  EXPECT_EQ(connections_text(), R"([{"provider":"youtube","account":"Dorv Channel","expires":1767229200000}])");

  // Stored later and long expired, the X account still comes first, with its stored time.
  auto expired = record_of(x_fields);
  // One millisecond after the epoch. The list neither drops an expired account nor renews it.
  expired.expires = 1;
  ASSERT_TRUE(store_oauth_credentials(*store_, expired));
  const std::string both = R"([{"provider":"x","account":"dorv_dev","expires":1},)"
                           R"({"provider":"youtube","account":"Dorv Channel","expires":1767229200000}])";
  EXPECT_EQ(connections_text(), both);
  auto accounts = list_oauth_accounts(*store_);
  // The list on its own and the command's answer give the same text, so the two ways of writing it
  // cannot drift apart.
  EXPECT_EQ(oauth_accounts_json_text(accounts), both);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(oauth_account_json_text(accounts[0]), R"({"provider":"x","account":"dorv_dev","expires":1})");

  // The step passes over an unreadable first provider and ends after the last.
  plant("x", "{}");
  // The position is the caller's cursor into the list of providers. The call tries X at 0, passes
  // over it, returns YouTube at 1 and leaves the cursor at 2, past the end, so the next call
  // returns nothing.
  std::size_t position = 0;
  EXPECT_EQ(next_oauth_account(*store_, position), (OAuthConnection{"youtube", "Dorv Channel", 1767229200000}));
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(next_oauth_account(*store_, position), std::nullopt);
}

TEST_P(OAuthStoreTest, ARecordTooLongForTheStoreIsRefusedAndTheEarlierOneStays) {
  // The store holds 2,560 bytes: 1,280 UTF-16 code units of the stored form.
  ASSERT_TRUE(store_oauth_credentials(*store_, record_of(x_fields)));
  // Makes records that differ in the length of the access token alone, so each letter adds one
  // code unit to the stored form.
  auto with_token_of = [](std::size_t length) {
    Fields fields = x_fields;
    fields.access_token = std::string(length, 't');
    return record_of(fields);
  };
  // The length with an empty token. The text is plain ASCII, so its bytes and its UTF-16 units are
  // equal in number. It comes to 157, which leaves room for a token of 1,123 letters.
  std::size_t base = stored_credentials_text(with_token_of(0))->size();
  ASSERT_LT(base, 1280u);

  // Fills the entry to exactly 1,280 units, which must still be accepted.
  auto largest = with_token_of(1280 - base);
  ASSERT_TRUE(store_oauth_credentials(*store_, largest));
  EXPECT_EQ(load_oauth_credentials(*store_, "x")->access_token.size(), 1280 - base);

  // One letter more, 1,281 units, is the shortest record that has to be refused.
  auto too_long = store_oauth_credentials(*store_, with_token_of(1281 - base));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), kCannotStore);
  // What stays is the largest record, the last one that was accepted, and not the first.
  EXPECT_EQ(stored_text("x"), std::string(stored_credentials_text(largest)->view()));

  // The limit counts UTF-16 code units: a character of three UTF-8 bytes is one unit, a character
  // outside the basic plane is two. (The account replaces "dorv_dev", the token is "access-x" again:
  // both eight characters.)
  Fields euros = x_fields;
  euros.account.clear();
  // 1,123 euro signs bring the form to 1,280 units and it fits, though they alone take 3,369 bytes
  // as UTF-8. A limit counted in UTF-8 bytes would refuse it.
  for (std::size_t i = 0; i < 1280 - base; ++i) euros.account += "\u20ac";
  EXPECT_TRUE(store_oauth_credentials(*store_, record_of(euros)));
  Fields astral = x_fields;
  // 1,114 letters and five keys: 157 + 1,114 + 5 makes 1,276 characters, but each key takes two
  // units, which gives 1,281. A limit counted in characters would let it through.
  astral.account = std::string(1271 - base, 'a');
  for (int i = 0; i < 5; ++i) astral.account += "\U0001F511";  // 1,276 characters in all, 1,281 units
  EXPECT_EQ(store_oauth_credentials(*store_, record_of(astral)).error(), kCannotStore);
}

TEST_P(OAuthStoreTest, ProvidersWithoutAnAdapterAreRefusedBeforeTheStore) {
  plant("x", x_text);
  // Null for the Secret Service, which does not count its calls. There calls() returns an empty
  // list both times, and the checks on the stored texts have to show that nothing changed.
  auto* memory = dynamic_cast<test::MemoryCredentialStore*>(store_.get());
  auto calls = [memory] {
    if (!memory) return std::vector<std::size_t>{};
    return std::vector<std::size_t>{memory->calls(test::CredentialOperation::Read),
                                    memory->calls(test::CredentialOperation::Write),
                                    memory->calls(test::CredentialOperation::Erase)};
  };
  const auto calls_before = calls();
  // Names have to match exactly, in case and in length. The s suffix keeps the NUL in the last
  // one, which makes it eight characters; a comparison that stopped at the NUL would take it for
  // "youtube".
  for (const std::string& provider : {"X"s, "YouTube"s, "telegram"s, ""s, "x "s, "youtube\0"s}) {
    // PrintToString makes the trailing space and the NUL visible in a failure message.
    SCOPED_TRACE(testing::PrintToString(provider));
    EXPECT_EQ(load_oauth_credentials(*store_, provider).error(), kNoAdapter);
    Fields fields = x_fields;
    // When storing, the entry is chosen by the provider named in the record itself, so that is
    // where the bad name goes.
    fields.provider = provider;
    EXPECT_EQ(store_oauth_credentials(*store_, record_of(fields)).error(), kNoAdapter);
    EXPECT_EQ(disconnect_oauth(gate_, *store_, provider).error(), kNoAdapter);
    // disconnect_oauth must not keep the gate when it refuses a provider, or no later task could
    // start.
    EXPECT_FALSE(gate_.is_taken());
  }
  EXPECT_EQ(calls(), calls_before);
  EXPECT_EQ(stored_text("x"), x_text);
  // "YouTube" and the name with the NUL must not have written to the real provider's entry.
  EXPECT_EQ(stored_text("youtube"), std::nullopt);
}

TEST_P(OAuthStoreTest, DisconnectRemovesOnlyThatProvidersLocalRecordOnce) {
  plant("x", x_text);
  plant("youtube", youtube_text);
  EXPECT_EQ(disconnect_oauth(gate_, *store_, "x"), Json(kRemoved));
  EXPECT_FALSE(gate_.is_taken());
  EXPECT_EQ(load_oauth_credentials(*store_, "x").error(), kConnectFirst);
  EXPECT_EQ(stored_text("youtube"), youtube_text);

  // The entry is gone, so the erase finds nothing. This is reported as an error, whose text allows
  // for an earlier disconnect.
  EXPECT_EQ(disconnect_oauth(gate_, *store_, "x").error(), kCannotRemove);
  EXPECT_FALSE(gate_.is_taken());
  EXPECT_EQ(disconnect_oauth(gate_, *store_, "youtube"), Json(kRemoved));
  EXPECT_EQ(connections_text(), "[]");
}

TEST_P(OAuthStoreTest, DisconnectWhileATaskRunsChangesNothing) {
  plant("x", x_text);
  {
    // The gate is held until this block ends. The block is needed: the last disconnect below
    // succeeds because the task has let go by then.
    auto task = gate_.try_acquire();
    ASSERT_TRUE(task);
    EXPECT_EQ(disconnect_oauth(gate_, *store_, "x").error(), "Stop the current task first");
    // The gate is asked before the provider is looked at, so even an unknown provider gets the
    // message about the running task. With the gate free, the same name is refused for having no
    // adapter.
    EXPECT_EQ(disconnect_oauth(gate_, *store_, "telegram").error(), "Stop the current task first");
  }
  EXPECT_EQ(stored_text("x"), x_text);
  EXPECT_EQ(disconnect_oauth(gate_, *store_, "x"), Json(kRemoved));
}

// The function turns each backend into the last part of the test's name, so a failure tells which
// store it happened in. googletest accepts letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Stores, OAuthStoreTest, ::testing::Values(Backend::Memory, Backend::SecretService),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "SecretService"; });

TEST(OAuthStoreFaults, EachStoreFaultHasItsOperationsMessage) {
  enum class Action { Load, Store, Disconnect };
  struct Case {
    test::CredentialOperation operation;
    CredentialFault fault;
    Action action;
    std::string_view message;
  };
  // An unavailable vault has the same message for each operation. Other faults get the message of
  // the operation that failed, and a read that failed is reported like a record that was not
  // found.
  const Case cases[] = {
      {test::CredentialOperation::Read, CredentialFault::Unavailable, Action::Load, "Credential vault unavailable"},
      {test::CredentialOperation::Read, CredentialFault::Failed, Action::Load, kConnectFirst},
      {test::CredentialOperation::Read, CredentialFault::NotFound, Action::Load, kConnectFirst},
      {test::CredentialOperation::Write, CredentialFault::Unavailable, Action::Store, "Credential vault unavailable"},
      {test::CredentialOperation::Write, CredentialFault::Failed, Action::Store, kCannotStore},
      {test::CredentialOperation::Erase, CredentialFault::Unavailable, Action::Disconnect,
       "Credential vault unavailable"},
      {test::CredentialOperation::Erase, CredentialFault::Failed, Action::Disconnect, kCannotRemove},
  };
  for (const auto& [operation, fault, action, message] : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(operation) << ", "
                                    << credential_fault_name(fault));
    test::MemoryCredentialStore store;
    TaskGate gate;
    // Stored before the fault is set, so the record is whole and the fault meets the operation
    // under test.
    ASSERT_TRUE(store_oauth_credentials(store, record_of(x_fields)));
    store.inject(operation, fault);
    Status outcome;
    switch (action) {
      case Action::Load: {
        auto record = load_oauth_credentials(store, "x");
        // Load and disconnect return different types from store. Reducing each to a Status lets
        // the checks after the switch serve the three actions.
        outcome = record ? Status{} : failure(record.error());
        // The list never fails: an account it cannot read is left out.
        EXPECT_EQ(oauth_connections(store), Json::array());
        break;
      }
      // Stores the YouTube record, so that the X record checked below cannot have come from this
      // call.
      case Action::Store: outcome = store_oauth_credentials(store, record_of(youtube_fields)); break;
      case Action::Disconnect: {
        auto answer = disconnect_oauth(gate, store, "x");
        outcome = answer ? Status{} : failure(answer.error());
        // A failed erase must give the gate back as well.
        EXPECT_FALSE(gate.is_taken());
        break;
      }
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), message);
    // Without this the read fault would also fail the load that checks the kept record.
    store.heal(operation);
    // The record stored before the fault is still there, whole.
    auto kept = load_oauth_credentials(store, "x");
    ASSERT_TRUE(kept) << kept.error();
    expect_record(*kept, x_fields);
  }
}

TEST(OAuthStoreFaults, ARecordWhoseTextIsNotUtf8IsNeverWritten) {
  test::MemoryCredentialStore store;
  ASSERT_TRUE(store_oauth_credentials(store, record_of(x_fields)));
  // The count is taken after the good record went in. If it has not moved at the end, the broken
  // records were refused while being encoded and never reached the store.
  const std::size_t writes = store.calls(test::CredentialOperation::Write);
  // One text is spoiled per round: the account, which is an ordinary string, and two that are held
  // as SecretString. The byte 0xFF occurs nowhere in valid UTF-8.
  for (auto broken : {&Fields::account, &Fields::access_token, &Fields::client_secret}) {
    Fields fields = x_fields;
    fields.*broken += "\xFF";
    EXPECT_EQ(store_oauth_credentials(store, record_of(fields)).error(), "Cannot encode credentials");
  }
  EXPECT_EQ(store.calls(test::CredentialOperation::Write), writes);
  expect_record(*load_oauth_credentials(store, "x"), x_fields);
}

// Bytes that cannot come out of the credential store (its texts are UTF-16), but that the stored
// form must refuse wherever it is read from.
TEST(StoredCredentialsForm, RefusesStringsThatAreNotUtf8) {
  // In order: a byte UTF-8 never uses, an overlong form of NUL, the surrogate U+D800 written as
  // three bytes, a three-byte character cut short after two, and U+110000, one past the last code
  // point.
  for (const std::string& bad : {"\xFF"s, "\xC0\x80"s, "\xED\xA0\x80"s, "\xE2\x82"s, "\xF4\x90\x80\x80"s}) {
    std::string text = x_text;
    // The bytes land at the start of the account's value, so the JSON around them stays valid and
    // the encoding alone is at fault.
    text.insert(text.find("dorv_dev"), bad);
    EXPECT_FALSE(parse_stored_credentials(text));
  }
  // The counterpart: a valid character of four bytes in the same place is accepted and kept
  // unchanged.
  std::string emoji = x_text;
  emoji.insert(emoji.find("dorv_dev"), "\U0001F511");
  EXPECT_EQ(parse_stored_credentials(emoji)->account, "\U0001F511dorv_dev");
}

TEST(StoredCredentialsForm, DecodesEveryEscape) {
  std::string text = x_text;
  text.replace(text.find("dorv_dev"), 8, R"(\/\b\f\n\r\t\"\\\u00e9\u20AC\ud83d\udd11\u0000)");
  auto record = parse_stored_credentials(text);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->account, "/\b\f\n\r\t\"\\\u00e9\u20ac\U0001F511\0"s);
}

TEST(OAuthStoreOnSecretService, ARecordDeletedOutsideTheProgramIsGone) {
  SKIP_WITHOUT_SESSION_BUS();
  auto store = make_secret_service_store();
  ASSERT_TRUE(store_oauth_credentials(*store, record_of(youtube_fields)));
  ASSERT_TRUE(load_oauth_credentials(*store, "youtube"));
  // Removes the entry from outside by its attributes, which also pins how the store labels its
  // entries. If the target or the user were written differently, nothing would match and the load
  // below would still find the record.
  test::run_shell("secret-tool clear target 'youtube.app.dorv.oauth' user 'youtube'");
  EXPECT_EQ(load_oauth_credentials(*store, "youtube").error(), kConnectFirst);
  // The whole list is expected to be empty, so no X record may be in the session's store when this
  // test runs. It clears nothing itself and relies on the tests above to remove their own.
  EXPECT_EQ(oauth_connections(*store), Json::array());
}

}  // namespace
}  // namespace dorv
