#pragma once
// The router's world for one test: the fake providers over loopback HTTPS, a fresh key database,
// an in-memory credential store, the task generation and stop signal, a clock the test sets, and
// the events the router sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/guarded.h"
#include "common/json.h"
#include "common/task_control.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "routing/router_context.h"
#include "support/fake_providers.h"
#include "support/memory_credential_store.h"
#include "support/temp_folder.h"
#include "support/test_tls.h"
#include "vault/credential_vault.h"
#include "vault/database.h"
#include "vault/schema.h"
#include "vault/slot.h"

namespace dorv::test {

// Bounds the waits of the router's tests so that a fault fails them instead of hanging the run.
inline constexpr std::chrono::seconds kPatience{20};
inline constexpr std::string_view kLlama = "llama-3.3-70b-versatile";

inline constexpr std::uint64_t kTestNow = 1'800'000'000'000;  // a fixed "now" in ms since 1970

struct SentEvent {
  std::string name;
  Json payload;
};

// A steady clock that moves only when a test moves it: deadlines read against it pass at the moment
// the test says, with no time waited.
struct HandClock {
  static std::chrono::steady_clock::time_point now() { return moment().load(); }
  static void advance(std::chrono::milliseconds by) { moment().store(moment().load() + by); }

 private:
  static std::atomic<std::chrono::steady_clock::time_point>& moment() {
    static std::atomic<std::chrono::steady_clock::time_point> at{std::chrono::steady_clock::time_point{}};
    return at;
  }
};

// A store whose every read of a key takes `hold` of the hand clock, as the keyring daemon holds one
// while its unlock prompt is up, and then gives "key". A fake: nobody can answer a real prompt in
// these tests, and one that nobody answers holds the read for as long as the daemon runs.
class PromptHeldStore final : public CredentialStore {
 public:
  explicit PromptHeldStore(std::chrono::milliseconds hold) : CredentialStore("memory-folder"), hold_(hold) {}

 protected:
  CredentialResult<SecretString> read_entry(const CredentialName&) override {
    HandClock::advance(hold_);
    return encode_credential_secret("key").value();
  }
  CredentialResult<void> write_entry(const CredentialName&, std::string_view) override {
    return std::unexpected(CredentialFault::Failed);
  }
  CredentialResult<void> erase_entry(const CredentialName&, CredentialScope) override {
    return std::unexpected(CredentialFault::Failed);
  }

 private:
  std::chrono::milliseconds hold_;
};

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = open_vault_database(temp_.path());
    ASSERT_TRUE(database.has_value());
    vault_db_ = std::make_unique<Guarded<Database>>(std::move(*database));
    auto client = HttpClient::create(fakes_.client_options());
    ASSERT_TRUE(client.has_value());
    http_ = std::move(*client);
  }

  // The context as a command task would build it from the runtime.
  RouterContext context() { return context(store_); }
  RouterContext context(CredentialStore& credentials) {
    return RouterContext{
        .http = *http_,
        .vault_db = *vault_db_,
        .credentials = credentials,
        .task_generation = generation_,
        .stop_signal = stop_,
        .clock = [this] { return now_.load(); },
        .emit =
            [this](std::string_view name, const Json& payload) {
              std::lock_guard lock(events_mutex_);
              events_.push_back({std::string(name), payload});
            },
    };
  }

  // What the stop routine does to a running task.
  void press_stop() {
    generation_.fetch_add(1);
    stop_.notify_waiters();
  }

  std::vector<SentEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // Stores a connection as connect_key leaves it: the key in the store, the row with `created`.
  void add_connection(const Slot& slot, std::string_view key, std::uint64_t created) {
    ASSERT_TRUE(store_connection_key(store_, slot.id, key).has_value());
    auto text = slot_json_text(slot);
    ASSERT_TRUE(text.has_value());
    auto db = vault_db_->lock();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((**db)
                    .execute("INSERT INTO slots VALUES(?1,?2,?3,?4)",
                             {slot.id, key_fingerprint(key), *text, static_cast<std::int64_t>(created)})
                    .has_value());
  }

  // Runs one statement of the test's own on the same connection.
  void run(const std::string& sql) {
    auto db = vault_db_->lock();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((**db).execute(sql).has_value()) << sql;
  }

  TestTls tls_{FakeProviders::tls_names()};
  FakeProviders fakes_{tls_};
  TempFolder temp_{"dorv-routing"};
  std::unique_ptr<Guarded<Database>> vault_db_;
  std::shared_ptr<HttpClient> http_;
  test::MemoryCredentialStore store_;
  std::atomic<std::uint64_t> generation_{7};
  StopSignal stop_;
  std::atomic<std::uint64_t> now_{kTestNow};
  std::mutex events_mutex_;
  std::vector<SentEvent> events_;
};

// A discovery answer of the chat-completion providers: {"data":[{"id":…},…]}.
inline Json data_list(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) data.push_back({{"id", id}});
  return {{"data", data}};
}

// A ready connection with the given models, listed as fresh at kTestNow.
inline Slot test_slot(std::string id, Provider provider, std::vector<std::string> models) {
  Slot slot;
  slot.id = std::move(id);
  slot.provider = provider;
  slot.masked = "sk-t…abcd";
  slot.models = std::move(models);
  slot.cost_mode = "unknown";
  slot.catalog_at = kTestNow;
  slot.credit_label = "Paid balance is on your provider account";
  slot.status = "ready";
  return slot;
}

}  // namespace dorv::test
