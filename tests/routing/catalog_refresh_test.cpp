/*
 * Runs the catalogue refresh against fake provider answers and a clock the tests move through
 * now_. Each test stores connections with a chosen catalog_at, refreshes them, then reads the
 * slots back and looks at the requests the fakes received. Together the tests fix when a
 * connection is asked again, which fields a renewal may change, and which failures skip one
 * connection and which end the whole refresh. The request count matters as much as the stored
 * rows, because a needless request would leave the rows looking right.
 */
#include "routing/catalog_refresh.h"

#include <gtest/gtest.h>

#include <thread>

#include "routing/routing_fixture.h"
#include "vault/connections.h"

namespace dorv {
namespace {

using test::data_list;
using test::FakeAnswer;
using test::FakeRoute;
using test::kTestNow;

class CatalogRefreshTest : public test::RoutingTest {
 protected:
  // Loads the generation at the moment of the call, so a refresh started here belongs to the
  // current task. The stop test bypasses this and passes a value it saved earlier.
  RouteResult<void> refresh() { return refresh_model_catalog(context(), generation_.load()); }

  // Loads the slots again on each call, so the checks see what reached the database. An unknown id
  // fails the test but still returns an empty Slot, which lets the caller's remaining checks run
  // without reading an empty optional.
  Slot stored(std::string_view id) {
    auto slots = load_slots(*vault_db_);
    EXPECT_TRUE(slots.has_value());
    auto slot = find_slot(*slots, id);
    EXPECT_TRUE(slot.has_value()) << id;
    return slot.value_or(Slot{});
  }
};

TEST_F(CatalogRefreshTest, NoConnectionsSucceedsAtOnce) {
  EXPECT_TRUE(refresh().has_value());
  EXPECT_EQ(fakes_.request_count(), 0u);
}

TEST_F(CatalogRefreshTest, TenMinutesIsStillFreshAndOneMillisecondMoreIsStale) {
  fakes_.set_answer(Provider::OpenAi, FakeRoute::Models, FakeAnswer::json(200, data_list({"gpt-5", "gpt-4o"})));
  auto slot = test::test_slot("a", Provider::OpenAi, {"gpt-4o"});
  // The age at kTestNow is exactly kCatalogMaxAgeMs, and the limit itself still counts as fresh.
  // Moving the clock by one millisecond below is enough to cause the request.
  slot.catalog_at = kTestNow - kCatalogMaxAgeMs;
  add_connection(slot, "sk-refresh-key-0001", 1);

  ASSERT_TRUE(refresh().has_value());
  EXPECT_EQ(fakes_.request_count(), 0u);
  EXPECT_EQ(stored("a").models, (std::vector<std::string>{"gpt-4o"}));

  now_ = kTestNow + 1;
  ASSERT_TRUE(refresh().has_value());
  EXPECT_EQ(fakes_.request_count(), 1u);
  // The provider listed gpt-5 first, so this also shows that the stored list is sorted.
  EXPECT_EQ(stored("a").models, (std::vector<std::string>{"gpt-4o", "gpt-5"}));
  EXPECT_EQ(stored("a").catalog_at, kTestNow + 1);

  // A catalogue stamped in the future counts as new.
  auto future = test::test_slot("b", Provider::OpenAi, {"gpt-4o"});
  future.catalog_at = kTestNow + 10 * kCatalogMaxAgeMs;
  add_connection(future, "sk-refresh-key-0002", 2);
  // "a" was stamped at kTestNow + 1, so it is now 2 * kCatalogMaxAgeMs - 1 old and due. "b" is
  // stamped 8 * kCatalogMaxAgeMs ahead of this clock; an age taken by unsigned subtraction would
  // wrap to a huge number and renew it wrongly.
  now_ = kTestNow + 2 * kCatalogMaxAgeMs;
  ASSERT_TRUE(refresh().has_value());
  EXPECT_EQ(fakes_.requests(Provider::OpenAi, FakeRoute::Models).size(), 2u);  // "a" again, not "b"
}

TEST_F(CatalogRefreshTest, ListsRenewWhileTheUsersAndTheRoutersFieldsSurvive) {
  fakes_.set_answer(Provider::Groq, FakeRoute::Models,
                    FakeAnswer::json(200, data_list({"llama-4-scout", "llama-3.3-70b", "whisper-large-v3"})));
  auto slot = test::test_slot("cool", Provider::Groq, {"old-model"});
  slot.catalog_at = 1;
  slot.status = "cooldown";
  slot.retry_at = kTestNow + 5000;
  slot.cost_mode = "paid";
  slot.quota_group = "team";
  // 100 characters go in and 80 are expected at the end, so the nickname limit is covered as well.
  slot.nickname = std::string(100, 'x');
  add_connection(slot, "gsk_refresh_key_0001", 1);

  ASSERT_TRUE(refresh().has_value());
  const Slot after = stored("cool");
  // The list is replaced, not merged: old-model is gone, and whisper-large-v3 is left out although
  // the provider offered it.
  EXPECT_EQ(after.models, (std::vector<std::string>{"llama-3.3-70b", "llama-4-scout"}));
  EXPECT_EQ(after.vision_models, (std::vector<std::string>{"llama-4-scout"}));
  EXPECT_EQ(after.catalog_at, kTestNow);
  // A successful model list does not end a cooldown. Only the catalogue fields are renewed here,
  // unlike a recheck, which makes the connection ready again.
  EXPECT_EQ(after.status, "cooldown");
  EXPECT_EQ(after.retry_at, kTestNow + 5000);
  EXPECT_EQ(after.cost_mode, "paid");
  EXPECT_EQ(after.quota_group, "team");
  EXPECT_EQ(after.id, "cool");
  EXPECT_EQ(after.nickname, std::string(80, 'x'));
  EXPECT_EQ(after.masked, "gsk_\u20260001");
}

TEST_F(CatalogRefreshTest, AFailingOwnProviderSkipsTheConnectionAndAsksNoOtherProvider) {
  // DeepSeek would accept the key; it must not be asked for a connection stored as OpenAI's.
  fakes_.set_answer(Provider::OpenAi, FakeRoute::Models, FakeAnswer::json(401, {}));
  fakes_.set_answer(Provider::DeepSeek, FakeRoute::Models, FakeAnswer::json(200, data_list({"deepseek-chat"})));
  auto slot = test::test_slot("stale", Provider::OpenAi, {"gpt-4o"});
  slot.catalog_at = 5;
  add_connection(slot, "sk-refresh-key-0003", 1);

  // A refused key is no failure of the refresh as a whole, so the result still holds a value.
  ASSERT_TRUE(refresh().has_value());
  const auto requests = fakes_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].provider, Provider::OpenAi);
  const Slot after = stored("stale");
  EXPECT_EQ(after.models, (std::vector<std::string>{"gpt-4o"}));
  // The old stamp stays, so the connection remains due and a later refresh tries it again.
  EXPECT_EQ(after.catalog_at, 5u);
}

TEST_F(CatalogRefreshTest, AStopDuringTheSecondDetectionKeepsTheFirstAndLeavesTheThird) {
  fakes_.set_answer(Provider::OpenAi, FakeRoute::Models, FakeAnswer::json(200, data_list({"gpt-5"})));
  // This answer is never released, so the second detection can end only through the stop.
  fakes_.set_answer(Provider::Groq, FakeRoute::Models, FakeAnswer::held(FakeAnswer::json(200, data_list({"x"}))));
  fakes_.set_answer(Provider::Xai, FakeRoute::Models, FakeAnswer::json(200, data_list({"grok-4"})));
  const std::vector<std::pair<Provider, std::string>> connections = {{Provider::OpenAi, "sk-refresh-key-0004"},
                                                                     {Provider::Groq, "gsk_refresh_key_0005"},
                                                                     {Provider::Xai, "xai-refresh-6"}};
  for (std::size_t i = 0; i < connections.size(); ++i) {
    auto slot = test::test_slot("c" + std::to_string(i), connections[i].first, {"old"});
    slot.catalog_at = 1;
    add_connection(slot, connections[i].second, i + 1);
  }

  // Waiting for the held request makes sure the stop lands in the second detection, after the
  // first has finished. The lambda captures by reference, so the thread must be joined before the
  // test ends.
  std::thread stopper([&] {
    ASSERT_TRUE(fakes_.wait_for_held(1, std::chrono::seconds(10)));
    press_stop();
  });
  // Saved because the second call below must carry the same generation as the first; loading it
  // again after the stop would describe a new task. The stopper cannot act before this load, since
  // it waits for a request that only the refresh sends.
  const std::uint64_t generation = generation_.load();
  auto result = refresh_model_catalog(context(), generation);
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RouteFailure::Stopped);
  EXPECT_EQ(result.error().message, "Stopped");
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, std::chrono::seconds(5)));
  // The first connection is written before the second is asked; results gathered for one write at
  // the end would be lost here.
  EXPECT_EQ(stored("c0").models, (std::vector<std::string>{"gpt-5"}));
  EXPECT_EQ(stored("c1").models, (std::vector<std::string>{"old"}));
  EXPECT_EQ(stored("c2").models, (std::vector<std::string>{"old"}));
  EXPECT_TRUE(fakes_.requests(Provider::Xai, FakeRoute::Models).empty());

  // The same task, seen after the stop without a detection running: stopped before any request.
  const std::size_t before = fakes_.request_count();
  auto again = refresh_model_catalog(context(), generation);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, RouteFailure::Stopped);
  EXPECT_EQ(again.error().message, "Stopped");
  EXPECT_EQ(fakes_.request_count(), before);
}

TEST_F(CatalogRefreshTest, AMissingKeyEndsTheRefreshWithTheKeyMessage) {
  auto first = test::test_slot("gone", Provider::OpenAi, {"gpt-4o"});
  first.catalog_at = 1;
  add_connection(first, "sk-refresh-key-0007", 1);
  auto second = test::test_slot("kept", Provider::OpenAi, {"gpt-4o"});
  second.catalog_at = 1;
  add_connection(second, "sk-refresh-key-0008", 2);
  // Takes away the key but leaves the row. Unlike a refused key, a missing one ends the refresh:
  // "kept" still has its key and is due, yet no request is sent for it.
  ASSERT_TRUE(remove_connection_key(store_, "gone").has_value());

  auto result = refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RouteFailure::Other);
  EXPECT_EQ(result.error().message, "Key unavailable. Reconnect this account.");
  EXPECT_EQ(fakes_.request_count(), 0u);
}

}  // namespace
}  // namespace dorv
