/*
 * Tests the stored connections against a real vault database in a temporary folder and an
 * in-memory credential store that can be told to fail. The fixture writes rows and keys directly
 * with SQL and the store, the tests call the functions under test, and the results are read back
 * both through those functions and as raw rows. That shows what was persisted as well as what was
 * answered. Failures are provoked with damaged metadata, SQL triggers, injected credential faults
 * and a broken lock, and the exact error text is compared each time.
 */
#include "vault/connections.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/memory_credential_store.h"
#include "support/temp_folder.h"
#include "vault/credential_vault.h"
#include "vault/schema.h"

namespace dorv {
namespace {

// Every test gets a new fixture, so rows, triggers and injected faults do not carry over from one
// test to the next.
class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_vault_database(folder_.path());
    ASSERT_TRUE(db) << db.error();
    // The vault can be built only once the folder exists and the database has opened, hence the
    // optional.
    vault_.emplace(std::move(*db));
  }

  Guarded<Database>& vault() { return *vault_; }

  // Runs one statement on the program's own connection.
  void sql(const std::string& text, SqlParams params = {}) {
    // The guard lasts until the helper returns, so the lock is free again before the test calls
    // the code under test.
    auto guard = vault_->lock();
    ASSERT_TRUE(guard);
    auto done = (**guard).execute(text, params);
    ASSERT_TRUE(done) << text;
  }

  // Fills the fields with distinct, mostly non-default values, so one lost or swapped on the way
  // through JSON shows up in a comparison of whole slots.
  Slot make(const std::string& id, Provider provider) {
    Slot slot;
    slot.id = id;
    slot.provider = provider;
    slot.nickname = "nick " + id;
    slot.masked = "abcd\u2026wxyz";
    slot.models = {"m1", "m2"};
    slot.cost_mode = "unknown";
    slot.catalog_at = 5;
    slot.credit_balance = 1.5;
    slot.vision_models = {"m1"};
    slot.credit_label = "label";
    slot.credit_known = true;
    slot.status = "ready";
    slot.retry_at = std::nullopt;
    slot.ordinal = 7;  // what is stored has no effect
    return slot;
  }

  // Adds a connection the way adding a key leaves it: the key in the store and one row.
  void add(const Slot& slot, std::uint64_t created) {
    // The key text is derived from the id, so keys of different connections differ.
    ASSERT_TRUE(store_connection_key(store_, slot.id, "key-of-" + slot.id));
    auto text = slot_json_text(slot);
    ASSERT_TRUE(text);
    sql("INSERT INTO slots(id,fingerprint,metadata,created) VALUES(?1,?2,?3,?4)",
        {slot.id, "fp-" + slot.id, *text, created});
  }

  // The rows are cooldowns with a fixed retry time; the tests look only at whether they exist.
  void add_health(const std::string& slot_id, const std::string& model) {
    sql("INSERT INTO model_health(slot_id,model,category,retry_at) VALUES(?1,?2,'cooldown',9)", {slot_id, model});
  }

  // Answers -1 when the query fails or yields no row, so a broken query cannot pass for a count of
  // 0.
  std::int64_t count(const std::string& query, const std::string& id) {
    auto guard = vault_->lock();
    auto n = (**guard).query_one(query, {id}, [](const Row& row) { return row.int64(0); });
    return n && *n ? **n : -1;
  }

  // The raw JSON as stored, which reveals details that loading hides, such as unknown keys and the
  // written ordinal.
  std::string stored_metadata(const std::string& id) {
    auto guard = vault_->lock();
    auto text =
        (**guard).query_one("SELECT metadata FROM slots WHERE id=?1", {id}, [](const Row& row) { return row.text(0); });
    return text && *text ? **text : "";
  }

  // (provider, ordinal, id) of each listed connection.
  static std::vector<std::string> summary(const Json& list) {
    std::vector<std::string> out;
    for (const auto& slot : list) {
      out.push_back(slot["provider"].get<std::string>() + "#" + std::to_string(slot["ordinal"].get<unsigned>()) + " " +
                    slot["id"].get<std::string>());
    }
    return out;
  }

  // Declared before the vault and therefore destroyed after it: the database closes before its
  // folder goes away.
  test::TempFolder folder_{"dorv-connections"};
  std::optional<Guarded<Database>> vault_;
  test::MemoryCredentialStore store_;
};

using Summary = std::vector<std::string>;

// Insertion order differs from creation order on purpose. Gemini rows created at 100, 200 and 300
// become 1, 2 and 3, while the Groq row counts from 1 on its own.
TEST_F(Connections, OrdinalsAreCountedPerProviderAndRenumberedAfterARemoval) {
  add(make("g1", Provider::Gemini), 100);
  add(make("q1", Provider::Groq), 300);
  add(make("g2", Provider::Gemini), 200);
  // The same creation time lists in id order.
  add(make("g0", Provider::Gemini), 300);

  auto listed = list_connections(vault());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(summary(*listed), (Summary{"gemini#1 g1", "gemini#2 g2", "gemini#3 g0", "groq#1 q1"}));

  // With g1 gone, g2 moves from 2 to 1 and g0 from 3 to 2; the Groq number is unaffected. The
  // returned list already shows this.
  auto after = remove_connection(vault(), store_, "g1");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(summary(*after), (Summary{"gemini#1 g2", "gemini#2 g0", "groq#1 q1"}));
  // Only the removed connection's key may leave the store.
  EXPECT_FALSE(store_.contains("g1", "app.dorv.companion"));
  EXPECT_TRUE(store_.contains("g2", "app.dorv.companion"));
}

// Compares complete JSON text, so the key order and number format of the list must match the
// stored form too.
TEST_F(Connections, ListAnswersTheSameObjectsAsTheStoredForm) {
  Slot slot = make("only", Provider::Xai);
  add(slot, 1);
  auto listed = list_connections(vault());
  ASSERT_TRUE(listed) << listed.error();
  // The row was stored with ordinal 7; the list replaces it with the counted position, 1 for the
  // only connection of its provider.
  slot.ordinal = 1;
  EXPECT_EQ(to_json_text(*listed), "[" + *slot_json_text(slot) + "]");

  sql("DELETE FROM slots");
  auto empty = list_connections(vault());
  ASSERT_TRUE(empty);
  // No rows must give an empty array rather than null.
  EXPECT_EQ(to_json_text(*empty), "[]");
}

// Metadata with a key this program does not know must still load. Saving writes the slot's own
// fields, so the unknown key is not carried along.
TEST_F(Connections, AnExtraStoredKeyLoadsAndDisappearsAtTheNextSave) {
  Slot slot = make("x", Provider::Groq);
  add(slot, 1);
  std::string text = stored_metadata("x");
  // Position 1 is just after the opening brace, which makes the new key the first member and needs
  // the trailing comma.
  text.insert(1, "\"future\":[1],");
  sql("UPDATE slots SET metadata=?1 WHERE id='x'", {text});

  auto slots = load_slots(vault());
  ASSERT_TRUE(slots) << slots.error();
  ASSERT_TRUE(save_slot(vault(), slots->front()));
  EXPECT_EQ(stored_metadata("x").find("future"), std::string::npos);
}

// The operations below name the good row, or no row, and still fail, because the bad one makes the
// whole load fail.
TEST_F(Connections, OneInvalidRowFailsEveryListOperation) {
  add(make("good", Provider::Gemini), 1);
  add(make("bad", Provider::Gemini), 2);
  std::string text = stored_metadata("bad");
  // The 17 characters are the comma, the quoted key, the colon and the quoted value. The JSON
  // stays well formed and lacks just the required status.
  text.replace(text.find(",\"status\":\"ready\""), 17, "");
  sql("UPDATE slots SET metadata=?1 WHERE id='bad'", {text});

  const std::string invalid = "Invalid stored metadata";
  EXPECT_EQ(load_slots(vault()).error(), invalid);
  EXPECT_EQ(list_connections(vault()).error(), invalid);
  EXPECT_EQ(remove_connection(vault(), store_, "good").error(), invalid);
  EXPECT_EQ(update_slot_state(vault(), "good", "ready", std::nullopt).error(), invalid);
  TaskGate gate;
  EXPECT_EQ(configure_connection(gate, vault(), "good", "paid", "").error(), invalid);
  // Removal must load the list before touching the store: had it erased first, the good connection
  // would have lost its key although the call failed.
  EXPECT_EQ(store_.calls(test::CredentialOperation::Erase), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM slots WHERE id=?1", "good"), 1);

  // Metadata that is not text at all.
  sql("UPDATE slots SET metadata=x'7b7d' WHERE id='bad'");
  EXPECT_EQ(load_slots(vault()).error(), "Cannot read slot");
}

// A query that cannot run at all has its own message, distinct from that of a single unreadable
// row.
TEST_F(Connections, ReadFailuresOfTheTableItself) {
  sql("DROP TABLE slots");
  EXPECT_EQ(load_slots(vault()).error(), "Cannot read vault");
}

// A key that is already missing must not block removal, or the row could never be deleted. The
// rows of b show that the health cleanup is limited to the removed id.
TEST_F(Connections, RemoveWithTheKeyAlreadyGoneStillRemovesRowAndHealth) {
  add(make("a", Provider::OpenAi), 1);
  add(make("b", Provider::OpenAi), 2);
  add_health("a", "m1");
  add_health("a", "m2");
  add_health("b", "m1");
  // Takes the key away beforehand, leaving the row and its health behind.
  ASSERT_TRUE(remove_connection_key(store_, "a"));

  auto after = remove_connection(vault(), store_, "a");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(summary(*after), (Summary{"openai#1 b"}));
  EXPECT_EQ(count("SELECT count(*) FROM slots WHERE id=?1", "a"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM model_health WHERE slot_id=?1", "a"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM model_health WHERE slot_id=?1", "b"), 1);
}

// Follows removal through its steps, which are key, then row, then health. A failure stops at its
// step and earlier steps are not undone, so the state after each error shows how far it got.
TEST_F(Connections, RemoveFailures) {
  add(make("a", Provider::Anthropic), 1);
  add_health("a", "m1");

  // Not stored: neither the store nor the database is touched.
  EXPECT_EQ(remove_connection(vault(), store_, "A").error(), "Unknown connection");
  // Ids are matched with case: "A" is not "a", and the lookup comes before any erase.
  EXPECT_EQ(store_.calls(test::CredentialOperation::Erase), 0u);

  struct Case {
    CredentialFault fault;
    const char* message;
  };
  // The two faults must produce different messages, and in both cases the key and the row survive
  // because the erase comes first.
  for (const Case& c : {Case{CredentialFault::Unavailable, "Vault unavailable"},
                        Case{CredentialFault::Failed, "Cannot remove the stored key."}}) {
    store_.inject(test::CredentialOperation::Erase, c.fault);
    EXPECT_EQ(remove_connection(vault(), store_, "a").error(), c.message);
    // Clears the fault, so the next case and the steps after the loop start with a working store.
    store_.heal(test::CredentialOperation::Erase);
    EXPECT_TRUE(store_.contains("a", "app.dorv.companion"));
    EXPECT_EQ(count("SELECT count(*) FROM slots WHERE id=?1", "a"), 1);
  }

  // The row cannot be deleted: the key is gone already and stays gone; the health stays.
  sql("CREATE TRIGGER keep_slots BEFORE DELETE ON slots BEGIN SELECT RAISE(ABORT,'kept'); END");
  // The store now works, so the key is erased before the trigger aborts the delete.
  EXPECT_EQ(remove_connection(vault(), store_, "a").error(), "Cannot remove metadata");
  EXPECT_FALSE(store_.contains("a", "app.dorv.companion"));
  EXPECT_EQ(count("SELECT count(*) FROM slots WHERE id=?1", "a"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM model_health WHERE slot_id=?1", "a"), 1);
  // The row has to be deletable again, or the next call would stop there and never reach the
  // health step.
  sql("DROP TRIGGER keep_slots");

  // Health that cannot be cleared: the row is removed all the same.
  sql("CREATE TRIGGER keep_health BEFORE DELETE ON model_health BEGIN SELECT RAISE(ABORT,'kept'); END");
  // The key went in the previous attempt, so this call also relies on a missing key being no
  // error.
  EXPECT_EQ(remove_connection(vault(), store_, "a").error(), "Cannot clear model health");
  EXPECT_EQ(count("SELECT count(*) FROM slots WHERE id=?1", "a"), 0);
}

// Whole slots are compared, so a change to a field other than status and retry time would fail the
// test.
TEST_F(Connections, UpdateStateChangesOnlyStatusAndRetry) {
  add(make("g", Provider::Gemini), 1);
  add(make("h", Provider::Gemini), 2);
  ASSERT_TRUE(update_slot_state(vault(), "h", "cooldown", 1234));
  auto slots = load_slots(vault());
  ASSERT_TRUE(slots);
  Slot expected = make("h", Provider::Gemini);
  expected.status = "cooldown";
  expected.retry_at = 1234;
  // h was created after g, so it counts as the second Gemini connection, whatever ordinal its row
  // held.
  expected.ordinal = 2;
  EXPECT_EQ(find_slot(*slots, "h"), expected);
  // The ordinal written is the one just counted.
  EXPECT_NE(stored_metadata("h").find("\"ordinal\":2}"), std::string::npos);

  // An unknown id is an error here, whereas save_slot accepts a row that no longer exists.
  EXPECT_EQ(update_slot_state(vault(), "nope", "ready", std::nullopt).error(), "Unknown slot");
  // The trigger blocks updates but not reads, so both calls below get as far as writing; each
  // reports the failure in its own words.
  sql("CREATE TRIGGER frozen BEFORE UPDATE ON slots BEGIN SELECT RAISE(ABORT,'frozen'); END");
  EXPECT_EQ(update_slot_state(vault(), "g", "ready", std::nullopt).error(), "Cannot update state");
  Slot g = make("g", Provider::Gemini);
  EXPECT_EQ(save_slot(vault(), g).error(), "Cannot refresh connection");
}

// A refresh may finish after its connection was removed. Saving must then succeed without
// inserting the row again, which would bring the removed connection back.
TEST_F(Connections, SaveOfARemovedRowIsNoFailureAndWritesNothing) {
  EXPECT_TRUE(save_slot(vault(), make("gone", Provider::Groq)));
  EXPECT_EQ(count("SELECT count(*) FROM slots WHERE id<>?1", ""), 0);
}

// Runs accepted and refused settings in turn against one connection per provider. Earlier cases
// leave their changes in the rows, so each case compares with the state it found.
TEST_F(Connections, ConfigureChecksAndStoresOnlyCostModeAndQuotaGroup) {
  const std::vector<std::pair<std::string, Provider>> connections = {
      {"gemini", Provider::Gemini}, {"groq", Provider::Groq},           {"openrouter", Provider::OpenRouter},
      {"openai", Provider::OpenAi}, {"anthropic", Provider::Anthropic}, {"deepseek", Provider::DeepSeek},
      {"xai", Provider::Xai}};
  std::uint64_t created = 1;
  // Rising creation times keep the rows in a definite order.
  for (const auto& [id, provider] : connections) add(make(id, provider), created++);

  // 79 bytes is the longest group accepted; the same text with one more byte is refused further
  // down.
  const std::string group79(79, 'q');
  struct Case {
    std::string id, cost_mode, quota_group;
    const char* message;  // nullptr: accepted
    std::string stored_group;
  };
  // Free accounts pass for Gemini and Groq and are refused for the other five providers. Cost
  // modes are matched with case, and trimming also covers the no-break and ideographic spaces. The
  // group of 78 spaces plus "ab" would trim to 2 bytes but is refused at 80.
  const Case cases[] = {
      {"gemini", "free_account", "  shared \t", nullptr, "shared"},
      {"groq", "free_account", "", nullptr, ""},
      {"openai", "paid", group79, nullptr, group79},
      {"xai", "unknown", "   ", nullptr, ""},
      {"deepseek", "paid", "\u00a0ideo\u3000", nullptr, "ideo"},
      {"openrouter", "free_account", "", "Invalid account cost mode", ""},
      {"openai", "free_account", "", "Invalid account cost mode", ""},
      {"anthropic", "free_account", "", "Invalid account cost mode", ""},
      {"deepseek", "free_account", "", "Invalid account cost mode", ""},
      {"xai", "free_account", "", "Invalid account cost mode", ""},
      {"gemini", "Paid", "", "Invalid account cost mode", ""},
      {"gemini", "", "", "Invalid account cost mode", ""},
      {"gemini", "paid", std::string(80, 'q'), "Quota group must be under 80 bytes", ""},
      // Counted before trimming.
      {"gemini", "paid", std::string(78, ' ') + "ab", "Quota group must be under 80 bytes", ""},
      // The connection is looked up first.
      {"GEMINI", "bogus", std::string(90, 'q'), "Unknown connection", ""},
  };
  TaskGate gate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.cost_mode + " [" + c.quota_group + "]");
    // GEMINI has no row, so its case watches the gemini row instead, to show that a near match is
    // left alone.
    Slot before = *find_slot(*load_slots(vault()), c.id == "GEMINI" ? "gemini" : c.id);
    const std::string stored_before = stored_metadata(before.id);

    auto result = configure_connection(gate, vault(), c.id, c.cost_mode, c.quota_group);
    // The gate must be free again after refusals as well as successes, or the following case would
    // be turned away.
    EXPECT_FALSE(gate.is_taken());
    if (c.message) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.message);
      // Comparing the raw text shows that a refused call did not write, not even a renumbered
      // ordinal.
      EXPECT_EQ(stored_metadata(before.id), stored_before);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // The answer holds every connection, not just the one that was configured.
    EXPECT_EQ(result->size(), connections.size());
    Slot expected = before;
    expected.cost_mode = c.cost_mode;
    expected.quota_group = c.stored_group;
    EXPECT_EQ(find_slot(*load_slots(vault()), c.id), expected);
    // The answer is the list read afresh, with the change in it.
    for (const auto& listed : *result) {
      if (listed["id"] == c.id) {
        EXPECT_EQ(listed["quotaGroup"], c.stored_group);
      }
    }
  }
}

// Configuring takes the same gate as a running task, so settings cannot change underneath one.
TEST_F(Connections, ConfigureIsRefusedWhileATaskRuns) {
  add(make("g", Provider::Gemini), 1);
  const std::string stored = stored_metadata("g");
  TaskGate gate;
  {
    // Holds the gate until the inner block ends, standing in for a task in progress.
    auto running = gate.try_acquire();
    ASSERT_TRUE(running);
    EXPECT_EQ(configure_connection(gate, vault(), "g", "paid", "x").error(), "Stop the running task first");
    EXPECT_EQ(stored_metadata("g"), stored);
  }
  // The same call succeeds once the gate is free, so the refusal came from the gate and not from
  // the arguments.
  EXPECT_TRUE(configure_connection(gate, vault(), "g", "paid", "x"));
  EXPECT_FALSE(gate.is_taken());
}

// The exception destroys the guard during unwinding, which marks the lock as broken. From then on
// each operation must answer with an error instead of using a database its last holder may have
// left half changed.
TEST_F(Connections, ABrokenLockAnswersVaultUnavailable) {
  add(make("g", Provider::Gemini), 1);
  try {
    auto guard = vault().lock();
    throw std::runtime_error("holder ended abnormally");
  } catch (const std::runtime_error&) {
  }
  const std::string unavailable = "Vault unavailable";
  EXPECT_EQ(load_slots(vault()).error(), unavailable);
  EXPECT_EQ(save_slot(vault(), make("g", Provider::Gemini)).error(), unavailable);
  EXPECT_EQ(update_slot_state(vault(), "g", "ready", std::nullopt).error(), unavailable);
  EXPECT_EQ(remove_connection(vault(), store_, "g").error(), unavailable);
  TaskGate gate;
  EXPECT_EQ(configure_connection(gate, vault(), "g", "paid", "").error(), unavailable);
  // Removal needs the lock before it erases, so the key is still there.
  EXPECT_TRUE(store_.contains("g", "app.dorv.companion"));
}

}  // namespace
}  // namespace dorv
