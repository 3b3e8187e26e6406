/*
 * Exercises connecting a pasted key, rechecking a stored connection and refreshing one before a
 * desktop task. A new key is cleaned, checked as text, compared with the stored ones, detected by
 * asking providers, and then written to the credential store and the slots table. The fixtures
 * build on one another, sharing the gate and a Groq answer that accepts the key, so a test only
 * has to change the step it wants to fail. Most checks then look at what stayed behind: rows,
 * credential entries, model health, requests and the gate.
 */
#include "routing/key_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "routing/detection.h"
#include "routing/routing_fixture.h"
#include "support/memory_credential_store.h"
#include "vault/connections.h"
#include "vault/credential_vault.h"
#include "vault/model_health.h"

namespace dorv {
namespace {

using test::data_list;
using test::FakeAnswer;
using test::FakeRoute;
using test::kTestNow;

// The clean form of the key. Tests paste it with added spaces, line breaks or quotes and expect
// exactly this text to be stored.
constexpr std::string_view kGroqKey = "gsk_0123456789abcdefWXYZ";

TEST(PastedKeyCleaning, JoinsLinesDropsInvisiblesAndStripsOuterQuotes) {
  // Each pair is the pasted text and its expected clean form. Some literals are split in two
  // because a \x escape takes in every hex digit that follows: unsplit, "\x8B" before "abc" would
  // read a, b and c as part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  gsk_abc\r\ndef \t", "gsk_abcdef"},
      {"gsk_\xE2\x80\x8B"
       "abc\xEF\xBB\xBF"
       "def\xE2\x81\xA0",
       "gsk_abcdef"},  // U+200B, U+FEFF, U+2060
      {"\xC2\xA0gsk\xE3\x80\x80_x\xE2\x80\xAF"
       "y\xC2\x85",
       "gsk_xy"},  // U+00A0, U+3000, U+202F, U+0085
      {"g\xE2\x80\x8Csk\xE2\x80\x8D_\xE1\x9A\x80x\xE2\x80\xA8y\xE2\x80\x85",
       "gsk_xy"},                                      // U+200C, U+200D, U+1680, U+2028, U+2005
      {"\xE2\x80\x9Cgsk_abc\xE2\x80\x9D", "gsk_abc"},  // typographic quotes
      {"\"'gsk_abc'\"", "gsk_abc"},
      {"  \" gsk_abc \"  ", "gsk_abc"},
      {"gsk_a\"b'c", "gsk_a\"b'c"},  // quotes inside stay
      {"\"\"  ''\n\xE2\x80\x9C", ""},
      {"\xE2\x80\x98gsk\xE2\x80\x99", "\xE2\x80\x98gsk\xE2\x80\x99"},  // single typographic quotes are not stripped
      {"ab\xFF"
       "c d",
       "ab\xFF"
       "cd"},  // a stray byte stays for detection to refuse
  };
  for (const auto& [pasted, cleaned] : cases) EXPECT_EQ(clean_pasted_key(pasted).view(), cleaned) << pasted;
}

class ConnectKeyTest : public test::RoutingTest {
 protected:
  // Tests here and in the derived fixtures start with a Groq that accepts the key. A test that
  // needs another outcome sets a new answer for the same route.
  void SetUp() override {
    RoutingTest::SetUp();
    fakes_.set_answer(Provider::Groq, FakeRoute::Models,
                      FakeAnswer::json(200, data_list({"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"})));
  }

  Result<Json> connect(std::string_view key, std::string nickname = "") {
    return connect_key(gate_, context(), SecretString(key), std::move(nickname));
  }

  // count(*) yields a row even for an empty table, so the inner value is present whenever the
  // query succeeds. The lock is released on return, before the caller goes on to its next command.
  std::int64_t rows() {
    auto db = vault_db_->lock();
    return (**db).query_one("SELECT count(*) FROM slots", {}, [](const Row& row) { return row.int64(0); })->value();
  }

  TaskGate gate_;
};

TEST_F(ConnectKeyTest, StoresTheKeyAndItsRowAndAnswersTheList) {
  auto list = connect("  gsk_0123456789abcdef\nWXYZ  ", "Work");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const Json& slot = (*list)[0];
  EXPECT_EQ(slot["provider"], "groq");
  EXPECT_EQ(slot["nickname"], "Work");
  EXPECT_EQ(slot["masked"], "gsk_\u2026WXYZ");
  EXPECT_EQ(slot["models"], Json::array({"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"}));
  EXPECT_EQ(slot["ordinal"], 1);
  const std::string id = slot["id"];

  // The credential entry is found under the id from the answer, so the row and the entry share one
  // id.
  auto key = read_connection_key(store_, id);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->view(), kGroqKey);
  auto db = vault_db_->lock();
  auto row = (**db).query_one("SELECT fingerprint, created FROM slots WHERE id=?1", {id},
                              [](const Row& r) { return std::pair(r.text(0), r.int64(1)); });
  ASSERT_TRUE(row.has_value() && row->has_value());
  // The fingerprint is taken from the cleaned key, not the pasted text. That is what lets the same
  // key with other spacing be recognised later.
  EXPECT_EQ((*row)->first, key_fingerprint(kGroqKey));
  EXPECT_EQ((*row)->second, static_cast<std::int64_t>(kTestNow));
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(ConnectKeyTest, TheNewConnectionIsTheLastOfItsProvider) {
  ASSERT_TRUE(connect("gsk_first_key_000001").has_value());
  // Gives the second row a later creation time, so the expected order does not rest on a tie.
  now_ = kTestNow + 1;
  auto list = connect("gsk_second_key_00002", "second");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["nickname"], "second");
  EXPECT_EQ((*list)[1]["ordinal"], 2);
}

TEST_F(ConnectKeyTest, TextChecksComeFirstAndSendNothing) {
  auto held = gate_.try_acquire();  // a request is running: the text checks still answer first
  struct Case {
    std::string key;
    std::string message;
  };
  // The first four are refused for their text, even with the gate taken. The last two pass the
  // text checks and get as far as the gate: 4096 bytes is the largest size allowed, and "ya29"
  // without the dot is not treated as an OAuth token. The second case is not empty as pasted, but
  // cleaning leaves nothing of it.
  const std::vector<Case> cases = {
      {"", "Enter one API key (maximum 4096 bytes)."},
      {" \"\n' ", "Enter one API key (maximum 4096 bytes)."},
      {std::string(4097, 'k'), "Enter one API key (maximum 4096 bytes)."},
      {"ya29.a0AfH6SMB-token", "OAuth tokens are not API keys."},
      {std::string(4096, 'k'), "A request is already running"},
      {"ya29", "A request is already running"},
  };
  for (const auto& c : cases) {
    auto result = connect(c.key);
    ASSERT_FALSE(result.has_value()) << c.key.substr(0, 20);
    EXPECT_EQ(result.error(), c.message) << c.key.substr(0, 20);
  }
  EXPECT_EQ(fakes_.request_count(), 0u);
  // Frees the gate, as the next call has to get past it to reach detection and the store.
  held.reset();

  // 4,096 bytes pass the size check and reach detection; the store's own limit (1,280 UTF-16
  // units) then refuses to keep it, and nothing is stored.
  auto longest = connect(std::string(4096, 'k'));
  ASSERT_FALSE(longest.has_value());
  EXPECT_EQ(longest.error(), "Cannot securely save key. No plaintext fallback is used.");
  EXPECT_GT(fakes_.request_count(), 0u);
  EXPECT_EQ(rows(), 0);
}

TEST_F(ConnectKeyTest, TheSameKeyWithOtherSpacingIsAlreadyConnected) {
  ASSERT_TRUE(connect(kGroqKey).has_value());
  const std::size_t requests = fakes_.request_count();
  // Both texts clean to kGroqKey, one through typographic quotes and an inner space, the other
  // through plain quotes, a tab and a trailing line break.
  for (std::string pasted : {"\xE2\x80\x9Cgsk_0123456789abcdef WXYZ\xE2\x80\x9D", "'gsk_0123456789\tabcdefWXYZ'\n"}) {
    auto again = connect(pasted);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "This key is already connected.");
  }
  EXPECT_EQ(fakes_.request_count(), requests);  // refused before any detection
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(ConnectKeyTest, ARowStoredDuringDetectionIsFoundUnderTheStoringLock) {
  // Holding the answer opens a gap between the duplicate check before detection and the one made
  // while storing. The first finds nothing, so only the second can refuse the key.
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held(FakeAnswer::json(200, data_list({"llama-3"}))));
  std::thread other([&] {
    ASSERT_TRUE(fakes_.wait_for_held(1, std::chrono::seconds(10)));
    // The row must be in place before the answer is released; in the other order connect_key could
    // store its own row first.
    add_connection(test::test_slot("other", Provider::Groq, {"llama-3"}), kGroqKey, 1);
    fakes_.release_held();
  });
  auto result = connect(kGroqKey);
  other.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "This key is already connected.");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(store_.size(), 1u);  // only the other connection's entry
}

TEST_F(ConnectKeyTest, AStopDuringDetectionCancelsAndLeavesNothing) {
  // Nothing releases this answer, so the stop is the only way out of the wait.
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held());
  std::thread stopper([&] {
    ASSERT_TRUE(fakes_.wait_for_held(1, std::chrono::seconds(10)));
    press_stop();
  });
  auto result = connect(kGroqKey);
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Connection cancelled.");
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, std::chrono::seconds(5)));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_FALSE(gate_.is_taken());
}

// The credential entry is written first and the row second. A failed write therefore leaves
// nothing to undo, while a failed insert has to take the entry back out.
TEST_F(ConnectKeyTest, LateFailuresTakeTheStoredKeyBackOut) {
  // The credential write fails: nothing is stored anywhere.
  store_.inject(test::CredentialOperation::Write, CredentialFault::Failed);
  auto unwritten = connect(kGroqKey);
  ASSERT_FALSE(unwritten.has_value());
  EXPECT_EQ(unwritten.error(), "Cannot securely save key. No plaintext fallback is used.");
  store_.heal(test::CredentialOperation::Write);
  EXPECT_EQ(rows(), 0);

  // A store that cannot be opened gets its own message, different from the one for a write that
  // failed.
  store_.inject(test::CredentialOperation::Write, CredentialFault::Unavailable);
  auto unopened = connect(kGroqKey);
  ASSERT_FALSE(unopened.has_value());
  EXPECT_EQ(unopened.error(), "OS credential vault unavailable");
  store_.heal(test::CredentialOperation::Write);

  // The row cannot be inserted: the entry written a moment before is deleted again.
  run("CREATE TRIGGER refuse_slots BEFORE INSERT ON slots BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto uninserted = connect(kGroqKey);
  ASSERT_FALSE(uninserted.has_value());
  EXPECT_EQ(uninserted.error(), "Cannot save key metadata.");
  EXPECT_EQ(store_.size(), 0u);
  // One erase for three failed attempts: the two that never wrote an entry did not try to delete
  // one.
  EXPECT_EQ(store_.calls(test::CredentialOperation::Erase), 1u);
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(ConnectKeyTest, DetectionFailureIsAnsweredUnchanged) {
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(403, {}));
  auto result = connect(kGroqKey);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kDetectionRestrictedText);
  EXPECT_EQ(store_.size(), 0u);
}

// Reads a whole file as bytes; empty when it does not exist.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ConnectKeyTest, NoTraceOfTheKeyInTheDatabaseFilesAnswersOrEvents) {
  const std::string key = "gsk_UNIQUE_SCAN_MARKER_7f3a9c";
  auto added = connect(key, "scan");
  ASSERT_TRUE(added.has_value()) << added.error();
  const std::string id = (*added)[0]["id"];
  // The scan comes after the removal, so it also covers what a deleted row may leave in the
  // database files.
  auto removed = remove_connection(*vault_db_, store_, id);
  ASSERT_TRUE(removed.has_value()) << removed.error();

  std::string seen = to_json_text(*added) + to_json_text(*removed);
  for (const auto& event : events()) seen += event.name + to_json_text(event.payload);
  // Which of the side files exist depends on SQLite's journal mode and on whether the database is
  // open. A missing one adds nothing to the text.
  for (const char* name : {"dorv.sqlite", "dorv.sqlite-wal", "dorv.sqlite-shm", "dorv.sqlite-journal"}) {
    seen += file_bytes(temp_.path() / name);
  }
  // Without this check, a wrong path or file name would give an empty scan, and the search below
  // would pass without having looked at the database.
  ASSERT_FALSE(file_bytes(temp_.path() / "dorv.sqlite").empty());
  // The whole key, and every run of 9 of its characters (the shown form has 4 + 4).
  for (std::size_t at = 0; at + 9 <= key.size(); ++at) {
    EXPECT_EQ(seen.find(key.substr(at, 9)), std::string::npos) << key.substr(at, 9);
  }
  EXPECT_EQ(store_.size(), 0u);
}

// Inherits the gate and the accepting Groq answer, so a recheck succeeds unless the test changes
// something.
class RecheckTest : public ConnectKeyTest {
 protected:
  Result<Json> recheck(std::string id) { return recheck_connection(gate_, context(), std::move(id)); }

  // A stored Groq connection as the router left it: cooling down, with the user's settings.
  void store_cooled_down() {
    // A second connection of the same provider shows whether a command touches more than its
    // target. It takes ordinal 1, which puts "cool" at index 1 of the list with ordinal 2.
    auto first = test::test_slot("first", Provider::Groq, {"old-model"});
    add_connection(first, "gsk_first_key_000001", 1);
    auto slot = test::test_slot("cool", Provider::Groq, {"old-model"});
    slot.nickname = "team key";
    slot.status = "cooldown";
    slot.retry_at = kTestNow + 60'000;
    slot.cost_mode = "paid";
    slot.quota_group = "team";
    slot.catalog_at = 1;
    add_connection(slot, kGroqKey, 2);
    // Each connection gets one health row, so a test can tell clearing the rows of one connection
    // from clearing the whole table.
    ASSERT_TRUE(save_model_health(*vault_db_, "cool", "old-model", "cooldown", kTestNow + 60'000).has_value());
    ASSERT_TRUE(save_model_health(*vault_db_, "first", "old-model", "model", kTestNow + 60'000).has_value());
  }
};

TEST_F(RecheckTest, ACooledDownConnectionComesBackReadyKeepingTheUsersSettings) {
  store_cooled_down();
  // The cost mode is written straight into the stored metadata before each round. The first round
  // starts from the cooldown; by the second the connection is already ready, so that one mainly
  // shows that free_account survives too.
  for (std::string cost_mode : {"paid", "free_account"}) {
    run("UPDATE slots SET metadata=json_set(metadata,'$.costMode','" + cost_mode + "') WHERE id='cool'");
    auto list = recheck("cool");
    ASSERT_TRUE(list.has_value()) << list.error();
    const Json& slot = (*list)[1];
    EXPECT_EQ(slot["id"], "cool");
    EXPECT_EQ(slot["status"], "ready");
    EXPECT_EQ(slot["retryAt"], nullptr);
    EXPECT_EQ(slot["costMode"], cost_mode);
    EXPECT_EQ(slot["quotaGroup"], "team");
    EXPECT_EQ(slot["nickname"], "team key");
    EXPECT_EQ(slot["ordinal"], 2);
    EXPECT_EQ(slot["catalogAt"], kTestNow);
    EXPECT_EQ(slot["models"], Json::array({"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"}));
  }
  auto health = load_model_health(*vault_db_);
  ASSERT_TRUE(health.has_value());
  ASSERT_EQ(health->size(), 1u);  // only the other connection's row
  EXPECT_EQ(health->front().slot_id, "first");
  EXPECT_EQ(read_connection_key(store_, "cool")->view(), kGroqKey);
}

// The failures run one after another on the same stored data, and the rows are compared once after
// the first four. Anything that one of them changed would still show there.
TEST_F(RecheckTest, FailuresLeaveTheConnectionAsItWas) {
  store_cooled_down();
  const auto before = load_slots(*vault_db_).value();

  auto unknown = recheck("nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown connection");
  // The id is looked up before the credential store is read, so an unknown one never gets as far
  // as a key.
  EXPECT_EQ(store_.calls(test::CredentialOperation::Read), 0u);

  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(401, {}));
  auto revoked = recheck("cool");
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error(), kDetectionRefusedText);

  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held());
  std::thread stopper([&] {
    ASSERT_TRUE(fakes_.wait_for_held(1, std::chrono::seconds(10)));
    press_stop();
  });
  auto stopped = recheck("cool");
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "Recheck cancelled");

  // Removes only the credential entry. The row stays, which is why the comparison with the earlier
  // slots still holds.
  ASSERT_TRUE(remove_connection_key(store_, "cool").has_value());
  // Earlier rechecks in this test have already sent requests, so the check compares with this
  // count instead of zero.
  const std::size_t requests = fakes_.request_count();
  auto missing = recheck("cool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Key unavailable. Reconnect this account.");
  EXPECT_EQ(fakes_.request_count(), requests);

  // Whole slots are compared, including status and retry_at: neither a refused key nor a stop
  // changes the cooldown that was there.
  EXPECT_EQ(load_slots(*vault_db_).value(), before);
  EXPECT_EQ(load_model_health(*vault_db_)->size(), 2u);

  auto held = gate_.try_acquire();
  auto busy = recheck("cool");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "A request is already running");
}

// The refresh before a desktop task: the same stored Groq connection, cooling down, with the user's settings.
class DesktopOptionsTest : public RecheckTest {
 protected:
  // Uses the same gate as connecting and rechecking, but answers the one Slot instead of the JSON
  // list.
  Result<Slot> refresh(std::string_view id) { return refresh_desktop_connection(gate_, context(), id); }
};

// The counterpart to a recheck on the same data: both renew the models and catalog_at, but this
// one keeps status, retry_at and the model health rows.
TEST_F(DesktopOptionsTest, TheModelsAreNewWhileTheUsersSettingsAndTheCoolDownStay) {
  store_cooled_down();
  fakes_.set_answer(Provider::Groq, FakeRoute::Models,
                    FakeAnswer::json(200, data_list({"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"})));
  auto refreshed = refresh("cool");
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  EXPECT_EQ(refreshed->id, "cool");
  EXPECT_EQ(refreshed->nickname, "team key");
  EXPECT_EQ(refreshed->cost_mode, "paid");
  EXPECT_EQ(refreshed->quota_group, "team");
  EXPECT_EQ(refreshed->status, "cooldown");
  EXPECT_EQ(refreshed->retry_at, kTestNow + 60'000);
  EXPECT_EQ(refreshed->ordinal, 2u);
  EXPECT_EQ(refreshed->catalog_at, kTestNow);
  EXPECT_EQ(refreshed->models, (std::vector<std::string>{"llama-3.3-70b-versatile", "meta-llama/llama-4-scout"}));
  // Only the llama-4-scout model is listed as able to read images, so the vision list is derived
  // again from the new models.
  EXPECT_EQ(refreshed->vision_models, std::vector<std::string>{"meta-llama/llama-4-scout"});

  auto stored = find_slot(load_slots(*vault_db_).value(), "cool");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, *refreshed) << "what is answered is what is stored";
  EXPECT_EQ(load_model_health(*vault_db_)->size(), 2u) << "the model health is left alone";
  EXPECT_FALSE(gate_.is_taken());
}

TEST_F(DesktopOptionsTest, EveryRefusalLeavesTheStoredConnectionAsItWas) {
  store_cooled_down();
  const auto before = load_slots(*vault_db_).value();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string id;
    std::string message;
  };
  // The order matters. The loop puts the provider and the Groq answer back after each case, but
  // not a removed key, so "key gone" has to come last.
  const std::vector<Case> cases = {
      {"unknown id", [] {}, "nope", "Choose a connected provider"},
      {"another provider now answers",
       [&] { run("UPDATE slots SET metadata=json_set(metadata,'$.provider','openai') WHERE id='cool'"); }, "cool",
       "Provider identity changed; reconnect this key."},
      {"key refused", [&] { fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(401, {})); }, "cool",
       std::string(kDetectionRefusedText)},
      {"stop during detection", [&] { fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held()); },
       "cool", "Cancelled"},
      {"key gone", [&] { ASSERT_TRUE(remove_connection_key(store_, "cool").has_value()); }, "cool",
       "Key unavailable. Reconnect this account."},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Taken after arrange(), because one case edits the stored provider itself. Comparing with the
    // slots from before the loop would blame refresh for that edit.
    const auto arranged = load_slots(*vault_db_).value();
    // Stays empty in all cases but one, hence the joinable() test below: joining an empty thread
    // throws.
    std::jthread stopper;
    // The name is a const char*, so a plain == with the literal would compare addresses and not
    // text.
    if (std::string_view(c.name) == "stop during detection") {
      stopper = std::jthread([&] {
        ASSERT_TRUE(fakes_.wait_for_held(1, std::chrono::seconds(10)));
        press_stop();
      });
    }
    auto result = refresh(c.id);
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    EXPECT_EQ(load_slots(*vault_db_).value(), arranged) << c.name << ": nothing is stored";
    // Undoes what the case arranged, so the next refusal comes from its own cause alone. The
    // restored answer lists a model that is not stored yet, so a refresh that wrongly saved its
    // result would show in the comparison.
    run("UPDATE slots SET metadata=json_set(metadata,'$.provider','groq') WHERE id='cool'");
    fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::json(200, data_list({"new-model"})));
  }
  // With the provider back at groq, the slots must equal those from before the first case.
  EXPECT_EQ(load_slots(*vault_db_).value(), before);

  // The gate is taken last, since while it is held every refresh would be turned away with this
  // message. The wording differs from the one a recheck gives when the gate is taken.
  auto held = gate_.try_acquire();
  auto busy = refresh("cool");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "A task is already running");
}

}  // namespace
}  // namespace dorv
