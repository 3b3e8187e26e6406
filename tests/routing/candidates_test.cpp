/*
 * Pins down which connection-and-model pairs may serve a request and in what order they are tried.
 * Small tables fix the parts first: the score of a model name, the eligibility of one pair and the
 * strength a request calls for. The ranking tests then combine them, and one of them rebuilds the
 * whole list from the public predicates and comparator to compare it with the real one. Later
 * tests cover the reordering after a failure, the siblings of a connection chosen by the user, and
 * the JSON form. Calls that depend on time are mostly given one fixed instant, so cooldown edges
 * can be tested to the millisecond.
 */
#include "routing/candidates.h"
#include "support/repeated_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dorv {
namespace {

// Milliseconds, so kNow + 1 is a cooldown with 1 ms to go and kNow + 60'000 lies a minute ahead.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// Gives a usable connection: ready, with cost mode "unknown". The free list, vision list, credit
// balance and retry time keep the defaults of Slot, and a test changes only what it is about. What
// "unknown" costs depends on the provider: free for Gemini and Groq, paid for OpenAI.
Slot make_slot(std::string id, Provider provider, std::vector<std::string> models, std::uint32_t ordinal = 1) {
  Slot slot;
  slot.id = std::move(id);
  slot.provider = provider;
  slot.models = std::move(models);
  slot.cost_mode = "unknown";
  slot.status = "ready";
  slot.ordinal = ordinal;
  return slot;
}

// The ids of a list, "slot:model" each, in order.
std::vector<std::string> order_of(const std::vector<ModelCandidate>& candidates) {
  std::vector<std::string> ids;
  for (const ModelCandidate& candidate : candidates) ids.push_back(candidate.slot_id + ":" + candidate.model);
  return ids;
}

using test::repeated;

// ---------------------------------------------------------------------------------------------

constexpr RequestStrength kOrdinary = RequestStrength::Ordinary;
constexpr RequestStrength kStrong = RequestStrength::Strong;

// A lower score ranks earlier: for an ordinary request gpt-5 has 8 and gpt-4o-mini 25, so gpt-5
// comes first within its cost class.
struct ScoreCase {
  Provider provider;
  std::string model;
  RequestStrength strength;
  std::uint32_t score;
};

// Provider and strength count as well as the name. Gemini 2.0 Flash scores 25 on Gemini itself,
// while its OpenRouter id scores 13. The Qwen coder model falls from 93 to 63 when the request is
// strong. Exact numbers are compared, so a changed weight shows up here even where it leaves every
// order as it was.
TEST(ModelScore, RanksModelsByTheirNames) {
  const std::vector<ScoreCase> cases = {
      {Provider::Gemini, "gemini-2.5-flash", kOrdinary, 12},
      {Provider::Gemini, "gemini-2.5-flash-lite", kOrdinary, 27},
      {Provider::Gemini, "gemini-2.0-flash", kOrdinary, 25},
      {Provider::Gemini, "gemini-2.5-pro", kOrdinary, 22},
      {Provider::Gemini, "gemini-2.5-pro", kStrong, 16},
      {Provider::Gemini, "gemini-1.5-pro", kStrong, 29},
      {Provider::Anthropic, "claude-sonnet-4-5", kOrdinary, 0},
      {Provider::Anthropic, "claude-3-5-haiku-latest", kOrdinary, 25},
      {Provider::OpenRouter, "anthropic/claude-sonnet-4", kOrdinary, 3},
      {Provider::OpenAi, "gpt-4o-mini", kOrdinary, 25},
      {Provider::OpenAi, "o4-mini", kOrdinary, 60},
      {Provider::OpenAi, "gpt-5", kOrdinary, 8},
      {Provider::OpenAi, "o3", kOrdinary, 8},
      {Provider::Groq, "llama-3.3-70b-versatile", kOrdinary, 40},
      {Provider::Groq, "llama-3.1-8b-instant", kOrdinary, 60},
      {Provider::OpenRouter, "google/gemini-2.0-flash-001", kOrdinary, 13},
      {Provider::OpenRouter, "qwen/qwen-2.5-coder-32b-instruct", kOrdinary, 93},
      {Provider::OpenRouter, "qwen/qwen-2.5-coder-32b-instruct", kStrong, 63},
      // The name is lower-cased before any test; "gemini" alone never makes a model small.
      {Provider::Gemini, "Gemini-2.5-Flash", kOrdinary, 12},
      {Provider::Gemini, "gemini-exp", kOrdinary, 25},
  };
  for (const ScoreCase& c : cases) {
    EXPECT_EQ(model_score(c.provider, c.model, c.strength), c.score)
        << provider_name(c.provider) << " " << c.model << (c.strength == kStrong ? " strong" : "");
  }
}

// ---------------------------------------------------------------------------------------------

struct EligibilityCase {
  std::string name;
  Provider provider;
  std::function<void(Slot&)> adjust;  // from a ready connection listing `model`, cost mode "unknown"
  std::string model;
  RoutingMode mode;
  bool eligible;
  std::string_view reason = {};  // when eligible: the automatic list's reason
  bool image = false;
  // The evaluation time. The cases leave it at kNow and move the retry times around it instead.
  std::uint64_t now = kNow;
  std::vector<ModelHealth> health = {};
};

// For cases where the connection from make_slot is already the one wanted.
const auto kAsIs = [](Slot&) {};

// Each `adjust` runs after make_slot has listed the case's own model. One that assigns `models`
// therefore replaces that listing, which is how "model not listed" gets a connection that lacks
// the model it is asked about.
std::vector<EligibilityCase> eligibility_cases() {
  using enum RoutingMode;
  const auto paid = [](Slot& s) { s.cost_mode = "paid"; };
  // Two listed models of which one is free. On such an account the free one is allowed, while the
  // other is refused in every mode, Quality included, so the mode cannot turn a free account into
  // a paying one.
  const auto free_account = [](Slot& s) {
    s.cost_mode = "free_account";
    s.models = {"gpt-5", "gpt-4.1"};
    s.free_models = {"gpt-4.1"};
  };
  // The cost mode stays "unknown", so the balance alone decides. At zero or below, gpt-5 is
  // refused even in Quality while gpt-4.1, on the free list, still passes; a balance of 0.01 is
  // enough to allow gpt-5.
  const auto balance_zero = [](Slot& s) {
    s.models = {"gpt-5", "gpt-4.1"};
    s.free_models = {"gpt-4.1"};
    s.credit_balance = 0.0;
  };
  // The same two models for each provider that uses it, so the differing results come from the
  // provider: the free model survives exhaustion on OpenRouter but not on OpenAI.
  const auto exhausted_with_free = [](Slot& s) {
    s.status = "exhausted";
    s.models = {"gpt-5", "gpt-4.1"};
    s.free_models = {"gpt-4.1"};
  };
  // Returns the function that does the change. It captures `at` by value because the parameter is
  // gone by the time the case runs. The connection opens again when the retry time equals the
  // current time, not one millisecond later, and a cooldown with no retry time stays closed.
  const auto cooldown_until = [](std::uint64_t at) {
    return [at](Slot& s) {
      s.status = "cooldown";
      s.retry_at = at;
    };
  };
  // Both models are listed and `models` says which of them see images. The list matters only when
  // the request carries one: with an empty list an image request is refused and a text request
  // passes.
  const auto vision = [](std::vector<std::string> models) {
    return [models](Slot& s) {
      s.models = {"gemini-2.5-flash", "gemini-2.5-pro"};
      s.vision_models = models;
    };
  };
  // One row that closes a single model on a single connection. It counts only if the connection id
  // and the model both match and the retry time is still ahead; zero, the present moment and the
  // past all leave the model open.
  const auto health_row = [](std::string slot_id, std::string model, std::uint64_t retry_at) {
    return std::vector<ModelHealth>{{std::move(slot_id), std::move(model), "cooldown", retry_at}};
  };
  const Provider gemini = Provider::Gemini;
  const Provider openai = Provider::OpenAi;
  const Provider openrouter = Provider::OpenRouter;

  // Fields are filled by position. A case with a health row therefore has to spell out image and
  // time before it, and a refused one also an empty reason.
  return {
      // Cost by billing mode and by the free list.
      {"gemini unknown is billing-free", gemini, kAsIs, "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason},
      {"gemini free_account is billing-free", gemini, [](Slot& s) { s.cost_mode = "free_account"; }, "gemini-2.5-flash",
       FreeOnly, true, kBillingDisabledReason},
      {"groq unknown is billing-free", Provider::Groq, kAsIs, "llama-3.3-70b-versatile", FreeOnly, true,
       kBillingDisabledReason},
      {"gemini paid refused in free_only", gemini, paid, "gemini-2.5-flash", FreeOnly, false},
      {"gemini paid listed free in free_only", gemini,
       [](Slot& s) {
         // A paid account does not hide a zero price: the free list still admits the model in
         // FreeOnly, with the price as the reason and not the billing mode.
         s.cost_mode = "paid";
         s.free_models = {"gemini-2.5-flash"};
       },
       "gemini-2.5-flash", FreeOnly, true, kZeroPriceReason},
      {"gemini paid in balanced", gemini, paid, "gemini-2.5-flash", Balanced, true, kPaidPermittedReason},
      {"openai unknown is paid", openai, kAsIs, "gpt-5", FreeOnly, false},
      {"openai unknown in balanced", openai, kAsIs, "gpt-5", Balanced, true, kPaidPermittedReason},
      {"free_account listed, free_only", openai, free_account, "gpt-4.1", FreeOnly, true, kZeroPriceReason},
      {"free_account listed, quality", openai, free_account, "gpt-4.1", Quality, true, kZeroPriceReason},
      {"free_account unlisted, free_only", openai, free_account, "gpt-5", FreeOnly, false},
      {"free_account unlisted, balanced", openai, free_account, "gpt-5", Balanced, false},
      {"free_account unlisted, quality", openai, free_account, "gpt-5", Quality, false},
      {"balance 0, paid model", openai, balance_zero, "gpt-5", Quality, false},
      {"balance 0, free model", openai, balance_zero, "gpt-4.1", Quality, true, kZeroPriceReason},
      {"balance negative, paid model", openai, [](Slot& s) { s.credit_balance = -3.5; }, "gpt-5", Quality, false},
      {"balance positive, paid model", openai, [](Slot& s) { s.credit_balance = 0.01; }, "gpt-5", Quality, true,
       kPaidPermittedReason},
      // Exhausted connections: only OpenRouter's free models.
      {"exhausted openai, free model", openai, exhausted_with_free, "gpt-4.1", Quality, false},
      {"exhausted gemini, billing-free", gemini, [](Slot& s) { s.status = "exhausted"; }, "gemini-2.5-flash", Quality,
       false},
      {"exhausted openrouter, free model", openrouter, exhausted_with_free, "gpt-4.1", FreeOnly, true,
       kZeroPriceReason},
      {"exhausted openrouter, paid model", openrouter, exhausted_with_free, "gpt-5", Quality, false},
      // Connection status.
      {"cooldown 1 ms to go", gemini, cooldown_until(kNow + 1), "gemini-2.5-flash", FreeOnly, false},
      {"cooldown ends now", gemini, cooldown_until(kNow), "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason},
      {"cooldown ended", gemini, cooldown_until(kNow - 5000), "gemini-2.5-flash", FreeOnly, true,
       kBillingDisabledReason},
      {"cooldown ended, still paid in free_only", openai, cooldown_until(kNow), "gpt-5", FreeOnly, false},
      {"cooldown without retryAt", gemini, [](Slot& s) { s.status = "cooldown"; }, "gemini-2.5-flash", Quality, false},
      {"invalid_auth", gemini, [](Slot& s) { s.status = "invalid_auth"; }, "gemini-2.5-flash", Quality, false},
      {"retryAt ignored when ready", gemini, [](Slot& s) { s.retry_at = kNow + 60'000; }, "gemini-2.5-flash", FreeOnly,
       true, kBillingDisabledReason},
      {"status compared exactly", gemini,
       [](Slot& s) {
         // With its capital letter this is not the cooldown status, so the retry time 1 ms ahead
         // is not looked at and the model stays eligible.
         s.status = "Cooldown";
         s.retry_at = kNow + 1;
       },
       "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason},
      // Model health.
      {"health retry 0", gemini, kAsIs, "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason, false, kNow,
       health_row("s", "gemini-2.5-flash", 0)},
      {"health in the future",
       gemini,
       kAsIs,
       "gemini-2.5-flash",
       FreeOnly,
       false,
       {},
       false,
       kNow,
       health_row("s", "gemini-2.5-flash", kNow + 1)},
      {"health ends now", gemini, kAsIs, "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason, false, kNow,
       health_row("s", "gemini-2.5-flash", kNow)},
      {"health in the past", gemini, kAsIs, "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason, false, kNow,
       health_row("s", "gemini-2.5-flash", kNow - 1)},
      {"health of another connection", gemini, kAsIs, "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason, false,
       kNow, health_row("other", "gemini-2.5-flash", kNow + 60'000)},
      {"health of another model", gemini, kAsIs, "gemini-2.5-flash", FreeOnly, true, kBillingDisabledReason, false,
       kNow, health_row("s", "gemini-2.5-pro", kNow + 60'000)},
      // Images.
      {"image, vision model", gemini, vision({"gemini-2.5-pro"}), "gemini-2.5-pro", FreeOnly, true,
       kBillingDisabledReason, true},
      {"image, other model", gemini, vision({"gemini-2.5-pro"}), "gemini-2.5-flash", FreeOnly, false, {}, true},
      {"image, no vision models", gemini, vision({}), "gemini-2.5-pro", FreeOnly, false, {}, true},
      {"no image, vision list ignored", gemini, vision({}), "gemini-2.5-pro", FreeOnly, true, kBillingDisabledReason},
      // The listing itself.
      {"embedding model", gemini, [](Slot& s) { s.models = {"text-embedding-004"}; }, "text-embedding-004", Quality,
       false},
      {"realtime model", openai, [](Slot& s) { s.models = {"gpt-4o-realtime-preview"}; }, "gpt-4o-realtime-preview",
       Quality, false},
      {"model not listed", gemini, [](Slot& s) { s.models = {"gemini-2.5-pro"}; }, "gemini-2.5-flash", Quality, false},
      {"listing compared exactly", gemini, [](Slot& s) { s.models = {"Gemini-2.5-Flash"}; }, "gemini-2.5-flash",
       Quality, false},
  };
}

// Each case is judged alone and through the automatic list, which answers the same questions from
// its own indexes: both must agree, and the list must carry the right reason.
TEST(CandidateEligibility, FollowsStatusCostHealthAndImageRules) {
  for (const EligibilityCase& c : eligibility_cases()) {
    SCOPED_TRACE(c.name);
    Slot slot = make_slot("s", c.provider, {c.model});
    // Has to come before both judgements, which must see the same connection.
    c.adjust(slot);
    EXPECT_EQ(is_model_eligible(slot, c.model, c.health, c.mode, {.image = c.image}, c.now), c.eligible);

    const std::vector<Slot> slots = {slot};
    const auto ranked = rank_candidates(slots, c.health, c.mode, "hello", {.image = c.image}, c.now);
    // The model alone identifies the entry, since there is only one connection in the list.
    const auto found = std::find_if(ranked.begin(), ranked.end(),
                                    [&](const ModelCandidate& candidate) { return candidate.model == c.model; });
    // Stops the test on a mismatch, because `found` is dereferenced below and would otherwise
    // point past the end.
    ASSERT_EQ(found != ranked.end(), c.eligible);
    if (!c.eligible) continue;
    EXPECT_EQ(found->reason, c.reason);
    // Ties the reason to the flag: the paid reason goes with a paid candidate, and either of the
    // other two with a free one.
    EXPECT_EQ(found->free, c.reason != kPaidPermittedReason);
    EXPECT_EQ(found->free, is_free_model(slot, c.model));
    EXPECT_EQ(found->slot_id, "s");
    EXPECT_EQ(found->provider, c.provider);
  }
}

// ---------------------------------------------------------------------------------------------

struct StrongCase {
  std::string name;
  std::string text;
  bool image;
  bool project;
  bool strong;
};

// Length is counted in characters and must exceed 1,800. The 1,800 emoji take 7,200 bytes and
// still count as ordinary, so counting bytes would break that case. Keywords match in any letter
// case and inside longer words, as "debugging" shows, but a phrase has to stand together: "analyze
// the code" does not match "analyze code".
TEST(StrongModelNeed, FollowsLengthKeywordsImageAndProject) {
  const std::vector<StrongCase> cases = {
      {"plain", "What is the capital of France?", false, false, false},
      {"empty", "", false, false, false},
      {"image", "hi", true, false, true},
      {"project", "hi", false, true, true},
      {"1,800 characters", std::string(1800, 'a'), false, false, false},
      {"1,801 characters", std::string(1801, 'a'), false, false, true},
      {"1,000 Persian letters", repeated("س", 1000), false, false, false},
      {"1,800 Persian letters", repeated("س", 1800), false, false, false},
      {"1,801 Persian letters", repeated("س", 1801), false, false, true},
      {"1,800 emoji", repeated("\xF0\x9F\x98\x80", 1800), false, false, false},
      {"debug", "Please DEBUG my script", false, false, true},
      {"debugging", "debugging help", false, false, true},
      {"refactor", "Can you Refactor this?", false, false, true},
      {"architecture", "the ARCHITECTURE of it", false, false, true},
      {"analyze code", "Analyze Code below", false, false, true},
      {"build an app", "help me BUILD AN APP", false, false, true},
      {"coding (Persian)", "کمک در کدنویسی", false, false, true},
      {"debug (Persian)", "لطفا دیباگ کن", false, false, true},
      {"architecture (Persian)", "معماری نرم‌افزار", false, false, true},
      {"code analysis (Persian)", "تحلیل کد من", false, false, true},
      {"words apart", "analyze the code and build the app", false, false, false},
  };
  for (const StrongCase& c : cases) {
    EXPECT_EQ(needs_strong_model(c.text, {.image = c.image, .project = c.project}), c.strong) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(CandidateRanking, EqualScoresGoByModelIdDescending) {
  // The models are stored in ascending order, so the expected result is the exact reverse and
  // cannot come from leaving them as they were. The longer id, gpt-5-turbo, counts as greater than
  // its own prefix gpt-5.
  Slot openai = make_slot("o", Provider::OpenAi, {"gpt-4.1", "gpt-5", "gpt-5-turbo"});
  const std::vector<Slot> slots = {openai};
  EXPECT_EQ(order_of(rank_candidates(slots, {}, RoutingMode::Quality, "hi", {}, kNow)),
            (std::vector<std::string>{"o:gpt-5-turbo", "o:gpt-5", "o:gpt-4.1"}));
}

// Neither tie-break agrees with the stored order. "z" is stored second but has ordinal 1 and goes
// first; "m" and "a" share ordinal 2, and the smaller id wins although "m" is stored earlier.
TEST(CandidateRanking, SameModelGoesByOrdinalThenSlotId) {
  const std::vector<Slot> slots = {
      make_slot("m", Provider::Gemini, {"gemini-2.5-flash"}, 2),
      make_slot("z", Provider::Gemini, {"gemini-2.5-flash"}, 1),
      make_slot("a", Provider::Gemini, {"gemini-2.5-flash"}, 2),
  };
  EXPECT_EQ(order_of(rank_candidates(slots, {}, RoutingMode::FreeOnly, "hi", {}, kNow)),
            (std::vector<std::string>{"z:gemini-2.5-flash", "a:gemini-2.5-flash", "m:gemini-2.5-flash"}));
}

// A billing-free Gemini connection beside a paid OpenAI one whose models score worse or better.
std::vector<Slot> mixed_slots() {
  // Each connection lists its weaker model first, with ordinary scores of 25 and 12 here and 25
  // and 8 on the OpenAI side. The ranking therefore has to reorder within each connection too.
  Slot gemini = make_slot("g", Provider::Gemini, {"gemini-2.0-flash", "gemini-2.5-flash"});
  Slot openai = make_slot("o", Provider::OpenAi, {"gpt-4o-mini", "gpt-5"});
  openai.cost_mode = "paid";
  return {gemini, openai};
}

struct CostOrderCase {
  RoutingMode mode;
  std::string text;
  std::vector<std::string> order;
};

// Cost class outweighs score. In Balanced with "hello", gemini-2.0-flash at 25 still precedes
// gpt-5 at 8 because it is free. The word "refactor" makes the request strong and turns the
// classes round, Quality puts paid first even for "hello", and FreeOnly drops the paid connection
// altogether.
TEST(CandidateRanking, CostClassFollowsModeAndStrength) {
  const std::vector<CostOrderCase> cases = {
      {RoutingMode::FreeOnly, "please refactor", {"g:gemini-2.5-flash", "g:gemini-2.0-flash"}},
      {RoutingMode::Balanced, "hello", {"g:gemini-2.5-flash", "g:gemini-2.0-flash", "o:gpt-5", "o:gpt-4o-mini"}},
      {RoutingMode::Balanced,
       "please refactor",
       {"o:gpt-5", "o:gpt-4o-mini", "g:gemini-2.5-flash", "g:gemini-2.0-flash"}},
      {RoutingMode::Quality, "hello", {"o:gpt-5", "o:gpt-4o-mini", "g:gemini-2.5-flash", "g:gemini-2.0-flash"}},
  };
  const auto slots = mixed_slots();
  for (const CostOrderCase& c : cases) {
    EXPECT_EQ(order_of(rank_candidates(slots, {}, c.mode, c.text, {}, kNow)), c.order)
        << routing_mode_name(c.mode) << " / " << c.text;
  }
}

// Strength changes the scores as well as the cost class: "code" models stop being pushed back.
TEST(CandidateRanking, StrongRequestsStopPenalisingCodeModels) {
  const std::vector<Slot> slots = {make_slot("r", Provider::Groq, {"llama-3.1-8b-instant", "qwen-2.5-coder-32b"})};
  EXPECT_EQ(order_of(rank_candidates(slots, {}, RoutingMode::FreeOnly, "hi", {}, kNow)),
            (std::vector<std::string>{"r:llama-3.1-8b-instant", "r:qwen-2.5-coder-32b"}));
  // The text is still "hi"; the project flag alone makes the request strong.
  EXPECT_EQ(order_of(rank_candidates(slots, {}, RoutingMode::FreeOnly, "hi", {.project = true}, kNow)),
            (std::vector<std::string>{"r:qwen-2.5-coder-32b", "r:llama-3.1-8b-instant"}));
}

// The list must be exactly the eligible pairs, in stored order, stably sorted by the public
// comparator, whatever shortcuts the ranking takes: the same ids on several connections and
// providers, lists that differ per connection, health rows, a closed connection, a model listed twice.
TEST(CandidateRanking, MatchesAStableSortByTheScoreOrder) {
  const std::vector<std::string> models = {"gemini-2.5-pro", "gemini-2.5-flash", "gpt-5",      "o3",
                                           "gpt-4o-mini",    "claude-sonnet-4",  "qwen-coder", "llama-3.3-70b",
                                           "text-embedding", "gemini-2.0-flash", "mystery-7b", "Mystery-7B"};
  std::vector<Slot> slots;
  for (std::uint32_t i = 0; i < 7; ++i) {
    // Ids and providers repeat after four connections: the ids run slot-6, 5, 4, 3, 6, 5, 4.
    // Connections 0 and 4 thus share both id and provider and differ in ordinal, 1 against 2, so
    // an index keyed by id alone could mix them up.
    Slot slot = make_slot("slot-" + std::to_string(6 - i % 4), kAllProviders[i % 4], models, i % 3 + 1);
    if (i % 2) slot.cost_mode = "paid";
    // The highest index used here is 9, and 10 in the line below, both within the twelve models.
    // "not-listed" is free but absent from the listing, so it must not become a candidate.
    slot.free_models = {models[i], models[i + 3], "not-listed"};
    slot.vision_models = {models[(i + 1) % 5], models[i + 4]};
    slots.push_back(slot);
  }
  slots[4].status = "exhausted";
  slots[5].status = "cooldown";
  slots[5].retry_at = kNow + 1;
  slots[6].models.push_back("gpt-5");
  slots[6].credit_balance = 0.0;
  // Rows go by connection id, not by position: "slot-6" means slots[0] and slots[4], and "slot-4"
  // means slots[2] and slots[6]. The middle row has already expired and must close nothing.
  const std::vector<ModelHealth> health = {{"slot-6", "gpt-5", "model", kNow + 10},
                                           {"slot-5", "o3", "cooldown", kNow - 10},
                                           {"slot-4", "claude-sonnet-4", "model", kNow + 10}};

  // Three modes, two texts and two image settings give twelve rankings of the same connections.
  for (RoutingMode mode : {RoutingMode::FreeOnly, RoutingMode::Balanced, RoutingMode::Quality}) {
    for (std::string text : {"hi", "debug this"}) {
      for (bool image : {false, true}) {
        SCOPED_TRACE(std::string(routing_mode_name(mode)) + " / " + text + (image ? " / image" : ""));
        // Built in stored order, connection by connection and model by model. That order is part
        // of the expectation, because the stable sort keeps it wherever the comparator sees a tie.
        std::vector<ModelCandidate> expected;
        for (const Slot& slot : slots) {
          for (const std::string& model : slot.models) {
            if (!is_model_eligible(slot, model, health, mode, {.image = image}, kNow)) continue;
            // The reason stays blank, since the eligibility test answers only yes or no. The
            // reasons are cleared from the ranked list below for the same purpose: the whole
            // candidates can then be compared.
            expected.push_back({slot.id, model, "", slot.ordinal, is_free_model(slot, model), slot.provider});
          }
        }
        // Derived from the same text and image flag as the ranking gets; another strength here
        // would sort by other scores and cost classes.
        const RequestStrength strength = request_strength(text, {.image = image});
        std::stable_sort(expected.begin(), expected.end(), [&](const ModelCandidate& a, const ModelCandidate& b) {
          return candidate_score_less(mode, strength, a, b);
        });
        auto ranked = rank_candidates(slots, health, mode, text, {.image = image}, kNow);
        for (ModelCandidate& candidate : ranked) candidate.reason.clear();
        // Compares the ids first because a mismatch there is easy to read. The full comparison
        // after it also covers ordinal, provider and the free flag, which the ids do not show.
        EXPECT_EQ(order_of(ranked), order_of(expected));
        EXPECT_EQ(ranked, expected);
      }
    }
  }
}

TEST(CandidateRanking, NoConnectionsGiveAnEmptyList) {
  EXPECT_TRUE(rank_candidates({}, {}, RoutingMode::Quality, "hi", {}, kNow).empty());
}

// ---------------------------------------------------------------------------------------------

ModelCandidate candidate(std::string slot_id, Provider provider, bool free) {
  // Model and ordinal are the same for each candidate, so the order can come only from cost,
  // blocking, provider or the previous position.
  return {std::move(slot_id), "model", "", 1, free, provider};
}

// Takes the list by value, so each call starts from the caller's original order. The sort has to
// be stable, because the comparator treats members of one group as equal and their previous order
// is meant to survive.
std::vector<std::string> slot_order(std::vector<ModelCandidate> list, bool prefer_paid,
                                    const std::unordered_set<std::string>& blocked, std::optional<Provider> failed) {
  std::stable_sort(list.begin(), list.end(), [&](const ModelCandidate& a, const ModelCandidate& b) {
    return candidate_preference_less(prefer_paid, blocked, failed, a, b);
  });
  std::vector<std::string> ids;
  for (const ModelCandidate& c : list) ids.push_back(c.slot_id);
  return ids;
}

// Blocked connections go to the back of their own cost class, not of the whole list: with free
// preferred, a blocked free one still precedes an unblocked paid one.
TEST(CandidatePreference, OrdersByCostClassThenBlockedThenFailedProvider) {
  const std::vector<ModelCandidate> list = {
      candidate("paid-groq", Provider::Groq, false),
      candidate("free-gemini-1", Provider::Gemini, true),
      candidate("free-groq-blocked", Provider::Groq, true),
      candidate("free-groq-1", Provider::Groq, true),
      candidate("free-openai-blocked", Provider::OpenAi, true),
      candidate("free-gemini-2", Provider::Gemini, true),
      candidate("free-groq-2", Provider::Groq, true),
      candidate("paid-openai", Provider::OpenAi, false),
  };
  const std::unordered_set<std::string> blocked = {"free-groq-blocked", "free-openai-blocked"};

  // After a Groq failure the two open free Groq connections move ahead of the Gemini ones, since
  // the provider that failed is preferred within a group. The blocked Groq connection gains
  // nothing against open ones, because blocking is compared first.
  EXPECT_EQ(slot_order(list, false, blocked, Provider::Groq),
            (std::vector<std::string>{"free-groq-1", "free-groq-2", "free-gemini-1", "free-gemini-2",
                                      "free-groq-blocked", "free-openai-blocked", "paid-groq", "paid-openai"}));
  // Before the first failure: the previous order within each group.
  EXPECT_EQ(slot_order(list, false, blocked, std::nullopt),
            (std::vector<std::string>{"free-gemini-1", "free-groq-1", "free-gemini-2", "free-groq-2",
                                      "free-groq-blocked", "free-openai-blocked", "paid-groq", "paid-openai"}));
  // Both rules show in each class: paid-openai passes paid-groq, which was stored before it, and
  // among the blocked ones free-openai-blocked passes free-groq-blocked.
  EXPECT_EQ(slot_order(list, true, blocked, Provider::OpenAi),
            (std::vector<std::string>{"paid-openai", "paid-groq", "free-gemini-1", "free-groq-1", "free-gemini-2",
                                      "free-groq-2", "free-openai-blocked", "free-groq-blocked"}));
}

// Strength tips the balance in Balanced, while FreeOnly says no even to a strong request and
// Quality yes even to an ordinary one.
TEST(CandidatePreference, PaidIsPreferredUnderQualityOrStrongBalanced) {
  EXPECT_FALSE(prefers_paid(RoutingMode::FreeOnly, kStrong));
  EXPECT_FALSE(prefers_paid(RoutingMode::Balanced, kOrdinary));
  EXPECT_TRUE(prefers_paid(RoutingMode::Balanced, kStrong));
  EXPECT_TRUE(prefers_paid(RoutingMode::Quality, kOrdinary));
}

// ---------------------------------------------------------------------------------------------

class ExplicitCandidates : public ::testing::Test {
 protected:
  ExplicitCandidates() {
    slots_ = {
        make_slot("openai-2", Provider::OpenAi, {"gpt-5", "gpt-4.1"}, 2),   // the chosen one
        make_slot("gemini-1", Provider::Gemini, {"gpt-5"}, 1),              // same model id, other provider
        make_slot("openai-1", Provider::OpenAi, {"gpt-5"}, 1),              // lower ordinal, stored later
        make_slot("openai-3", Provider::OpenAi, {"gpt-4.1"}, 3),            // does not list the model
        make_slot("openai-2b", Provider::OpenAi, {"gpt-5", "gpt-4.1"}, 2),  // equal ordinal, stored later
    };
    // The OpenAI connections are paid, so they pass in Quality, the default mode of `list`, and
    // fail in FreeOnly.
    for (Slot& slot : slots_) slot.cost_mode = slot.provider == Provider::Gemini ? "unknown" : "paid";
    // The chosen connection alone has a vision list, and only for gpt-4.1.
    slots_[0].vision_models = {"gpt-4.1"};
  }

  // Reads slots_ and health_ at the time of the call, so a test can change them first. The choice
  // is slots_[0], whatever else a test changes, and the clock stands still at kNow.
  std::vector<ModelCandidate> list(std::string_view model, bool image, bool single_attempt,
                                   RoutingMode mode = RoutingMode::Quality) {
    return explicit_candidates(slots_, slots_[0], model, health_, mode, {.image = image},
                               single_attempt ? AttemptScope::ChosenOnly : AttemptScope::SameProvider,
                               [] { return kNow; });
  }

  std::vector<Slot> slots_;
  std::vector<ModelHealth> health_;
};

// The chosen connection is not moved to the front: openai-1 has the lower ordinal and goes first.
// Of the two with ordinal 2, the one stored earlier leads. gemini-1 lists the same model but
// belongs to another provider, and openai-3 does not list it.
TEST_F(ExplicitCandidates, LowerOrdinalSiblingOfTheSameProviderComesFirst) {
  const auto candidates = list("gpt-5", false, false);
  EXPECT_EQ(order_of(candidates), (std::vector<std::string>{"openai-1:gpt-5", "openai-2:gpt-5", "openai-2b:gpt-5"}));
  for (const ModelCandidate& c : candidates) {
    EXPECT_EQ(c.reason, kExplicitReason);
    EXPECT_FALSE(c.free);
    EXPECT_EQ(c.provider, Provider::OpenAi);
  }
  EXPECT_EQ(candidates[0].ordinal, 1u);
}

TEST_F(ExplicitCandidates, SingleAttemptKeepsOnlyTheChosenConnection) {
  EXPECT_EQ(order_of(list("gpt-5", false, true)), (std::vector<std::string>{"openai-2:gpt-5"}));
}

// With an image, gpt-5 gives nothing because the chosen connection does not mark it as a vision
// model. For gpt-4.1 only the chosen one remains: openai-2b and openai-3 list the model too but
// have no vision list.
TEST_F(ExplicitCandidates, ImageNeedsTheChosenModelToSeeImages) {
  EXPECT_TRUE(list("gpt-5", true, false).empty());
  EXPECT_EQ(order_of(list("gpt-4.1", true, false)), (std::vector<std::string>{"openai-2:gpt-4.1"}));
}

TEST_F(ExplicitCandidates, SiblingsFollowEligibility) {
  // Closes each sibling by a different route, openai-1 through a health row and openai-2b through
  // its status, so only the chosen connection is left.
  health_ = {{"openai-1", "gpt-5", "model", kNow + 1000}};
  slots_[4].status = "invalid_auth";
  EXPECT_EQ(order_of(list("gpt-5", false, false)), (std::vector<std::string>{"openai-2:gpt-5"}));
  // The spending mode applies to an explicit choice too.
  EXPECT_TRUE(list("gpt-5", false, false, RoutingMode::FreeOnly).empty());
}

TEST_F(ExplicitCandidates, FreeFollowsTheCostRule) {
  // This is openai-1, a paid connection. The free list overrides its cost mode for this one model,
  // and the flag is worked out per connection, so openai-2 keeps offering the same model as paid.
  slots_[2].free_models = {"gpt-5"};
  const auto candidates = list("gpt-5", false, false, RoutingMode::Balanced);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_TRUE(candidates[0].free);  // openai-1 lists it as free
  EXPECT_FALSE(candidates[1].free);

  // Free through billing this time, with no free list. The reason remains the explicit one, so it
  // does not tell whether the model is free.
  const std::vector<Slot> gemini = {make_slot("g", Provider::Gemini, {"gemini-2.5-pro"})};
  const auto billing_free = explicit_candidates(gemini, gemini[0], "gemini-2.5-pro", {}, RoutingMode::FreeOnly, {},
                                                AttemptScope::SameProvider);
  ASSERT_EQ(billing_free.size(), 1u);
  EXPECT_TRUE(billing_free[0].free);
  EXPECT_EQ(billing_free[0].reason, kExplicitReason);
}

// Each connection is tested at the time the clock shows when it is reached: a cooldown that ends
// while the search walks the list lets the later connection through.
TEST_F(ExplicitCandidates, TheClockIsReadForEachConnection) {
  for (Slot& slot : slots_) {
    slot.status = "cooldown";
    slot.retry_at = kNow;
  }
  // The first reading is kNow - 1, and each later one is 1 ms further on. openai-2 is the one
  // missing from the results: it meets the first reading, a millisecond before its cooldown ends,
  // and is refused. A search that began with the lowest ordinal would have refused openai-1
  // instead.
  std::uint64_t now = kNow - 1;
  EligibleSlotSearch search(slots_, slots_[0], AttemptScope::SameProvider, "gpt-5", health_, RoutingMode::Quality, {},
                            [&now] { return now++; });
  const Slot* first = search.next_eligible_slot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, "openai-1");
  const Slot* second = search.next_eligible_slot();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->id, "openai-2b");
  // Asked twice on purpose: once exhausted, the search has to keep answering null.
  EXPECT_EQ(search.next_eligible_slot(), nullptr);
  EXPECT_EQ(search.next_eligible_slot(), nullptr);
}

// ---------------------------------------------------------------------------------------------

TEST(CandidateJson, WritesTheFieldsInOrder) {
  // The output is compared as text, so the order of the keys counts as well as the values. It
  // differs from the order of the fields in the struct: provider comes second and reason last.
  const ModelCandidate c{"id-1", "gpt-5", std::string(kZeroPriceReason), 3, true, Provider::OpenRouter};
  EXPECT_EQ(to_json_text(candidate_json(c)),
            R"({"slotId":"id-1","provider":"openrouter","ordinal":3,"model":"gpt-5","free":true,)"
            R"("reason":"Provider catalog lists zero API price"})");
}

}  // namespace
}  // namespace dorv
