// One routed request against the fake providers: the attempts, their events, and what each outcome
// leaves in the model health, the connection states and the diagnostics.
#include "routing/route_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/desktop_step.h"
#include "providers/model_failure.h"
#include "providers/model_response.h"
#include "routing_fixture.h"
#include "vault/connections.h"
#include "vault/credential_vault.h"
#include "vault/model_health.h"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeRoute;
using test::kTestNow;
using test::test_slot;

using test::kPatience;

constexpr std::string_view kPrefix = "Eligible alternatives were tried (maximum 6 API calls); task stopped. ";
constexpr std::string_view kNoEligible =
    "No eligible model under your current routing mode. In Connections, mark Gemini/Groq as billing-disabled only "
    "if true, add an eligible free model, wait for cooldown, or explicitly choose Balanced/Quality to allow paid "
    "APIs. See Diagnostics for status.";
constexpr std::string_view kUnusableStep = "The model did not return a valid desktop step. No action was performed.";
constexpr std::string_view kUnusableJson = "The model returned incomplete or invalid action JSON. No tool ran.";

using test::kLlama;
// A step the desktop check accepts, and a reply that is JSON but no step at all.
constexpr std::string_view kValidStep = R"({"status":"done","summary":"Finished","evidence":"The file is saved"})";
constexpr std::string_view kNotAStep = R"({"answer":"I clicked it"})";

struct DiagnosticRow {
  std::string provider;
  std::int64_t ordinal;
  std::string model;
  std::int64_t http;
  std::string category;
  friend bool operator==(const DiagnosticRow&, const DiagnosticRow&) = default;
};

void PrintTo(const DiagnosticRow& row, std::ostream* out) {
  *out << row.provider << " #" << row.ordinal << " " << row.model << " " << row.http << " " << row.category;
}

// A failed call's text as the user reads it.
std::string failure_text(std::string_view message, std::string_view provider, int ordinal, std::string_view model) {
  return std::string(message) + " \xC2\xB7 " + std::string(provider) + " #" + std::to_string(ordinal) + " \xC2\xB7 " +
         std::string(model);
}

FakeAnswer failed_answer(int status, const Json& error = {{"message", "failed"}}) {
  return FakeAnswer::json(status, test::fake_error_body(error));
}

FakeAnswer reply(Provider provider, std::string_view text) {
  return FakeAnswer::json(200, test::fake_call_answer(provider, text));
}

// A chat-completion answer cut off at the output limit.
FakeAnswer cut_off_answer() {
  return FakeAnswer::json(200,
                          {{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", "{\"answ"}}},
                                                         {"finish_reason", "length"}}})}});
}

std::string model_failure_message(Provider provider, int status) {
  return classify_failed_response(provider, status, std::nullopt,
                                  to_json_text(test::fake_error_body({{"message", "failed"}})))
      .message;
}

class RouteAndCallTest : public test::RoutingTest {
 protected:
  // Connections are created a second apart, in the order added.
  void add(const Slot& slot) { add_connection(slot, "key-" + slot.id, ++created_); }

  Result<RoutedAnswer> route(RouteRequest request) { return route_and_call(context(), generation_.load(), request); }

  Slot stored(std::string_view id) {
    auto slots = load_slots(*vault_db_);
    EXPECT_TRUE(slots.has_value());
    auto slot = find_slot(slots.value_or(std::vector<Slot>{}), id);
    EXPECT_TRUE(slot.has_value()) << id;
    return slot.value_or(Slot{});
  }

  std::optional<ModelHealth> health_of(std::string_view slot_id, std::string_view model) {
    auto rows = load_model_health(*vault_db_);
    EXPECT_TRUE(rows.has_value());
    for (const ModelHealth& row : rows.value_or(std::vector<ModelHealth>{})) {
      if (row.slot_id == slot_id && row.model == model) return row;
    }
    return std::nullopt;
  }

  std::size_t health_count() {
    auto rows = load_model_health(*vault_db_);
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<ModelHealth>{}).size();
  }

  std::vector<DiagnosticRow> diagnostics() {
    auto db = vault_db_->lock();
    EXPECT_TRUE(db.has_value());
    auto rows = (**db).query("SELECT provider,ordinal,model,http,category FROM diagnostic_events ORDER BY id", {},
                             [](const Row& row) {
                               return DiagnosticRow{row.text(0), row.int64(1), row.text(2), row.int64(3), row.text(4)};
                             });
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<DiagnosticRow>{});
  }

  std::vector<std::string> called_keys(Provider provider) {
    std::vector<std::string> keys;
    for (const auto& request : fakes_.requests(provider, FakeRoute::Call)) {
      keys.push_back(request.header("Authorization").value_or(request.header("x-goog-api-key").value_or("")));
    }
    return keys;
  }

  // A connection whose one model sees images, as a desktop step with a capture needs; its catalogue
  // read at `catalog_at`.
  void add_vision(std::string id, Provider provider, std::string model, std::uint64_t catalog_at = kTestNow) {
    Slot slot = test_slot(std::move(id), provider, {std::move(model)});
    slot.vision_models = slot.models;
    slot.catalog_at = catalog_at;
    add(slot);
  }

  std::uint64_t created_ = 1'000;
};

// Six models that are all "unavailable": six calls, six events in order, six rows, and the end text
// names the sixth failure. The seventh model is never called.
TEST_F(RouteAndCallTest, SixModelFailuresUseTheWholeBudget) {
  add(test_slot("groq-a", Provider::Groq,
                {"llama-3.3-70b-versatile", "llama-3.1-8b-instant", "qwen-qwq-32b", "mixtral-8x7b", "gemma2-9b-it",
                 "llama3-70b", "llama3-8b"}));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, failed_answer(404));

  const auto result = route({.task_id = "task-1", .prompt = "hello", .text = "hello"});

  const auto sent = events();
  ASSERT_EQ(sent.size(), 6u);
  std::vector<DiagnosticRow> expected_rows;
  for (std::size_t index = 0; index < sent.size(); ++index) {
    EXPECT_EQ(sent[index].name, "dorv-route");
    const Json& payload = sent[index].payload;
    std::vector<std::string> keys;
    for (const auto& item : payload.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"taskId", "provider", "ordinal", "model", "attempt", "reason"}));
    EXPECT_EQ(payload["taskId"], "task-1");
    EXPECT_EQ(payload["provider"], "groq");
    EXPECT_EQ(payload["ordinal"], 1);
    EXPECT_EQ(payload["attempt"], index + 1);
    EXPECT_EQ(payload["reason"], "User marked this API account as billing-disabled");
    const std::string model = payload["model"];
    expected_rows.push_back({"groq", 1, model, 404, "model"});
    const auto health = health_of("groq-a", model);
    ASSERT_TRUE(health.has_value()) << model;
    EXPECT_EQ(health->category, "model");
    EXPECT_EQ(health->retry_at, kTestNow + 86'400'000);
  }
  EXPECT_EQ(diagnostics(), expected_rows);
  EXPECT_EQ(fakes_.requests(Provider::Groq, FakeRoute::Call).size(), 6u);

  ASSERT_FALSE(result.has_value());
  const std::string sixth = sent.back().payload["model"];
  EXPECT_EQ(result.error(),
            std::string(kPrefix) + failure_text(model_failure_message(Provider::Groq, 404), "groq", 1, sixth));
}

struct EndingFailureCase {
  const char* name;
  FakeAnswer answer;
  std::string message;
  std::int64_t http;
  const char* category;
};

void PrintTo(const EndingFailureCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallEndingFailure : public RouteAndCallTest, public ::testing::WithParamInterface<EndingFailureCase> {};

// Failures that another candidate would not cure end the request at once, with their text alone,
// though a second connection could have been tried.
TEST_P(RouteAndCallEndingFailure, EndsAtOnceWithTheFailureAlone) {
  const EndingFailureCase& given = GetParam();
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama)}));
  add(test_slot("groq-b", Provider::Groq, {std::string(kLlama)}));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, given.answer);

  const auto result = route({.task_id = "t", .prompt = "hi", .text = "hi"});

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), failure_text(given.message, "groq", 1, kLlama));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(fakes_.requests(Provider::Groq, FakeRoute::Call).size(), 1u);
  EXPECT_EQ(diagnostics(), (std::vector<DiagnosticRow>{{"groq", 1, std::string(kLlama), given.http, given.category}}));
  EXPECT_EQ(stored("groq-a").status, "ready");
  const auto health = health_of("groq-a", kLlama);
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->category, given.category);
  EXPECT_EQ(health->retry_at, kTestNow + 60'000);
}

INSTANTIATE_TEST_SUITE_P(
    RouteAndCall, RouteAndCallEndingFailure,
    ::testing::Values(
        EndingFailureCase{"Network", FakeAnswer::close_before_status(), network_failure().message, 0, "network"},
        EndingFailureCase{"Response", FakeAnswer::text(200, "<html>busy</html>", "text/html"),
                          invalid_response_failure().message, 200, "response"},
        EndingFailureCase{"Request", failed_answer(400), model_failure_message(Provider::Groq, 400), 400, "request"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Neighbour {
  const char* id;
  Provider provider;
  const char* quota_group;
  bool shares_cooldown;
};

struct CooldownSpreadCase {
  const char* name;
  const char* failing_group;
  std::vector<Neighbour> neighbours;
};

void PrintTo(const CooldownSpreadCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallCooldownSpread : public RouteAndCallTest, public ::testing::WithParamInterface<CooldownSpreadCase> {};

// A rate limit with retry-after 30 on the first connection: the connections of the same provider
// and exactly the same non-empty quota group rest as long; nothing else is touched, and the request
// goes on to a connection that does not share the limit.
TEST_P(RouteAndCallCooldownSpread, SharesTheCooldownWithTheQuotaGroupOnly) {
  const CooldownSpreadCase& given = GetParam();
  Slot failing = test_slot("groq-a", Provider::Groq, {std::string(kLlama)});
  failing.quota_group = given.failing_group;
  add(failing);
  for (const Neighbour& neighbour : given.neighbours) {
    // Gemini's model ranks after Groq's, so every Groq neighbour is offered before it.
    Slot slot = test_slot(neighbour.id, neighbour.provider,
                          {neighbour.provider == Provider::Groq ? std::string(kLlama) : "gemma-3-27b-it"});
    slot.quota_group = neighbour.quota_group;
    add(slot);
  }
  fakes_.queue_answer(Provider::Groq, FakeRoute::Call, failed_answer(429).with_header("retry-after", "30"));

  const auto result = route({.task_id = "t", .prompt = "hi", .text = "hi"});

  const std::uint64_t until = kTestNow + 30'000;
  const Slot first = stored("groq-a");
  EXPECT_EQ(first.status, "cooldown");
  EXPECT_EQ(first.retry_at, until);
  EXPECT_EQ(health_of("groq-a", kLlama), (ModelHealth{"groq-a", std::string(kLlama), "cooldown", until}));

  std::optional<std::string> first_free;
  for (const Neighbour& neighbour : given.neighbours) {
    SCOPED_TRACE(neighbour.id);
    const Slot slot = stored(neighbour.id);
    const auto health = health_of(neighbour.id, kLlama);
    if (neighbour.shares_cooldown) {
      EXPECT_EQ(slot.status, "cooldown");
      EXPECT_EQ(slot.retry_at, until);
      EXPECT_EQ(health, (ModelHealth{neighbour.id, std::string(kLlama), "cooldown", until}));
      continue;
    }
    if (!first_free) first_free = neighbour.id;
    EXPECT_NE(slot.status, "cooldown");
    EXPECT_FALSE(health.has_value() && health->category == "cooldown");
  }
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->candidate.slot_id, first_free);
  EXPECT_EQ(result->text, "OK");
}

INSTANTIATE_TEST_SUITE_P(RouteAndCall, RouteAndCallCooldownSpread,
                         ::testing::Values(CooldownSpreadCase{"SameGroup",
                                                              "team",
                                                              {{"groq-b", Provider::Groq, "team", true},
                                                               {"groq-c", Provider::Groq, "Team", false},
                                                               {"groq-d", Provider::Groq, "", false},
                                                               {"gemini-e", Provider::Gemini, "team", false}}},
                                           CooldownSpreadCase{"EmptyGroup",
                                                              "",
                                                              {{"groq-b", Provider::Groq, "", false},
                                                               {"gemini-c", Provider::Gemini, "", false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut-off answer rules out every model of that connection for the rest of the request: its
// second model is eligible, yet never called.
TEST_F(RouteAndCallTest, TruncatedRulesOutTheConnectionsOtherModels) {
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama), "llama-3.1-8b-instant"}));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, cut_off_answer());

  const auto result = route({.task_id = "t", .prompt = "hi", .text = "hi"});

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::string(kPrefix) + failure_text(truncated_failure().message, "groq", 1, kLlama));
  EXPECT_EQ(fakes_.requests(Provider::Groq, FakeRoute::Call).size(), 1u);
  EXPECT_EQ(health_of("groq-a", kLlama), (ModelHealth{"groq-a", std::string(kLlama), "truncated", kTestNow + 600'000}));
  EXPECT_EQ(health_count(), 1u);
  EXPECT_EQ(stored("groq-a").status, "ready");
}

struct UnusableAnswerCase {
  const char* name;
  bool desktop;
  bool image;
  bool step_checked;  // the request carries the desktop step check
  bool fixed;
  std::string_view reply;
  std::string_view message;
};

void PrintTo(const UnusableAnswerCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallUnusableAnswer : public RouteAndCallTest, public ::testing::WithParamInterface<UnusableAnswerCase> {};

// An answer that arrived but cannot be acted on is recorded as 200 "truncated" and the request goes
// on to the next connection; only the router's own pick rests for three minutes.
TEST_P(RouteAndCallUnusableAnswer, RecordsTruncatedAndTriesTheNextConnection) {
  const UnusableAnswerCase& given = GetParam();
  for (const char* id : {"groq-a", "groq-b"}) {
    Slot slot = test_slot(id, Provider::Groq, {std::string(kLlama)});
    slot.vision_models = slot.models;
    add(slot);
  }
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, reply(Provider::Groq, given.reply));
  RouteRequest request{.task_id = "t", .prompt = "click save", .text = "click save", .desktop = given.desktop};
  if (given.image) request.image_base64 = "iVBORw0KGgo=";
  if (given.step_checked) request.reply_check = check_planned_step;
  if (given.fixed) {
    request.slot_id = "groq-a";
    request.model = kLlama;
  }

  const auto result = route(request);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::string(kPrefix) + failure_text(given.message, "groq", 2, kLlama));
  EXPECT_EQ(diagnostics(), (std::vector<DiagnosticRow>{{"groq", 1, std::string(kLlama), 200, "truncated"},
                                                       {"groq", 2, std::string(kLlama), 200, "truncated"}}));
  if (given.fixed) {
    EXPECT_EQ(health_count(), 0u);
  } else {
    for (const char* id : {"groq-a", "groq-b"}) {
      EXPECT_EQ(health_of(id, kLlama), (ModelHealth{id, std::string(kLlama), "truncated", kTestNow + 180'000}));
    }
  }
  EXPECT_EQ(stored("groq-a").status, "ready");
}

INSTANTIATE_TEST_SUITE_P(
    RouteAndCall, RouteAndCallUnusableAnswer,
    ::testing::Values(
        UnusableAnswerCase{"DesktopStepRouted", true, true, true, false, kNotAStep, kUnusableStep},
        UnusableAnswerCase{"DesktopStepFixed", true, true, true, true, kNotAStep, kUnusableStep},
        // The check's refusal is the one shown when the reply is not even an answer.
        UnusableAnswerCase{"BrokenJsonChecked", true, true, true, false, "{\"answer\": ", kUnusableStep},
        UnusableAnswerCase{"BrokenJsonRouted", false, false, false, false, "{\"answer\": ", kUnusableJson},
        // Without the check a desktop reply is only read as an answer.
        UnusableAnswerCase{"BrokenJsonDesktopWithoutCheck", true, false, false, false, "{\"answer\": ", kUnusableJson}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid step after a refused one is the answer.
TEST_F(RouteAndCallTest, ValidDesktopStepIsTheAnswer) {
  for (const char* id : {"groq-a", "groq-b"}) {
    Slot slot = test_slot(id, Provider::Groq, {std::string(kLlama)});
    slot.vision_models = slot.models;
    add(slot);
  }
  fakes_.queue_answer(Provider::Groq, FakeRoute::Call, reply(Provider::Groq, kNotAStep));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, reply(Provider::Groq, kValidStep));

  const auto result = route({.task_id = "t",
                             .prompt = "save",
                             .text = "save",
                             .image_base64 = "iVBORw0KGgo=",
                             .desktop = true,
                             .reply_check = check_planned_step});

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, kValidStep);
  EXPECT_EQ(result->candidate.slot_id, "groq-b");
}

// The event goes out before the key is read; a missing key ends the request with the reader's text,
// and no call or diagnostic row follows.
TEST_F(RouteAndCallTest, MissingKeyEndsAfterTheEvent) {
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama)}));
  add(test_slot("groq-b", Provider::Groq, {std::string(kLlama)}));
  ASSERT_TRUE(remove_connection_key(store_, "groq-a").has_value());

  const auto result = route({.task_id = "t", .prompt = "hi", .text = "hi"});

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Key unavailable. Reconnect this account.");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload["ordinal"], 1);
  EXPECT_EQ(fakes_.request_count(), 0u);
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_EQ(health_count(), 0u);
}

// A stop while the provider is still answering ends the request at once; nothing is written.
TEST_F(RouteAndCallTest, StopDuringTheCallWritesNothing) {
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama)}));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, FakeAnswer::held(failed_answer(429)));

  auto running = std::async(std::launch::async, [&] { return route({.task_id = "t", .prompt = "hi", .text = "hi"}); });
  ASSERT_TRUE(fakes_.wait_for_held(1, kPatience));
  press_stop();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);

  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Stopped");
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_EQ(health_count(), 0u);
  EXPECT_EQ(stored("groq-a").status, "ready");
  EXPECT_EQ(fakes_.requests(Provider::Groq, FakeRoute::Call).size(), 1u);
}

struct NoCallCase {
  const char* name;
  RouteRequest request;
  bool with_connection;
  bool generation_moved;
  std::string_view expected;
};

void PrintTo(const NoCallCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallNoCall : public RouteAndCallTest, public ::testing::WithParamInterface<NoCallCase> {};

// Requests that end before any attempt: no event, no call, no row.
TEST_P(RouteAndCallNoCall, EndsBeforeAnyAttempt) {
  const NoCallCase& given = GetParam();
  if (given.with_connection) {
    Slot paid = test_slot("openai-a", Provider::OpenAi, {"gpt-5"});
    add(paid);
  }
  std::uint64_t generation = generation_.load();
  if (given.generation_moved) ++generation_;

  const auto result = route_and_call(context(), generation, given.request);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), given.expected);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(fakes_.request_count(), 0u);
  EXPECT_TRUE(diagnostics().empty());
}

INSTANTIATE_TEST_SUITE_P(
    RouteAndCall, RouteAndCallNoCall,
    ::testing::Values(NoCallCase{"UnknownFixedConnection",
                                 {.task_id = "t", .prompt = "hi", .text = "hi", .slot_id = "gone", .model = "gpt-5"},
                                 true,
                                 false,
                                 "Choose an existing connection"},
                      NoCallCase{"FixedWithoutConnections",
                                 {.task_id = "t", .prompt = "hi", .text = "hi", .slot_id = "gone", .model = "gpt-5"},
                                 false,
                                 false,
                                 "Choose an existing connection"},
                      NoCallCase{
                          "NoConnections", {.task_id = "t", .prompt = "hi", .text = "hi"}, false, false, kNoEligible},
                      // A paid model in free-only mode is not eligible, even for a single connection test.
                      NoCallCase{"SingleAttemptPaidModelFreeOnly",
                                 {.task_id = "t",
                                  .prompt = "hi",
                                  .text = "hi",
                                  .single_attempt = true,
                                  .slot_id = "openai-a",
                                  .model = "gpt-5"},
                                 true,
                                 false,
                                 kNoEligible},
                      NoCallCase{"GenerationMoved",
                                 {.task_id = "t",
                                  .prompt = "hi",
                                  .text = "hi",
                                  .mode = RoutingMode::Quality,
                                  .slot_id = "openai-a",
                                  .model = "gpt-5"},
                                 true,
                                 true,
                                 "Stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SingleAttemptCase {
  const char* name;
  FakeAnswer answer;
  bool answered;
  std::string expected;
};

void PrintTo(const SingleAttemptCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallSingleAttempt : public RouteAndCallTest, public ::testing::WithParamInterface<SingleAttemptCase> {};

// A connection test: only the chosen connection (not its lower-ordinal sibling), one call despite a
// resting health row of the chosen model, any answer returned as it came, a failure without prefix.
TEST_P(RouteAndCallSingleAttempt, CallsOnlyTheChosenConnectionOnce) {
  const SingleAttemptCase& given = GetParam();
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama)}));
  add(test_slot("groq-b", Provider::Groq, {std::string(kLlama)}));
  ASSERT_TRUE(save_model_health(*vault_db_, "groq-b", kLlama, "cooldown", kTestNow + 3'600'000).has_value());
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, given.answer);

  const auto result = route({.task_id = "t",
                             .prompt = "Reply OK",
                             .text = "Reply OK",
                             .single_attempt = true,
                             .slot_id = "groq-b",
                             .model = kLlama});

  EXPECT_EQ(called_keys(Provider::Groq), (std::vector<std::string>{"Bearer key-groq-b"}));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].payload["ordinal"], 2);
  EXPECT_EQ(events()[0].payload["reason"], "Explicit model selection; spending mode applies");
  if (given.answered) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, given.expected);
    EXPECT_EQ(result->candidate.slot_id, "groq-b");
    EXPECT_EQ(health_of("groq-b", kLlama), (ModelHealth{"groq-b", std::string(kLlama), "success", 0}));
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), given.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RouteAndCall, RouteAndCallSingleAttempt,
    ::testing::Values(SingleAttemptCase{"NotJsonAnswer", reply(Provider::Groq, "{\"answer\": "), true, "{\"answer\": "},
                      SingleAttemptCase{"ModelFailure", failed_answer(404), false,
                                        failure_text(model_failure_message(Provider::Groq, 404), "groq", 2, kLlama)}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's model is kept, but a lower-ordinal connection of the same provider that lists it goes
// first; the stale catalogues are left alone when the connection is fixed.
TEST_F(RouteAndCallTest, FixedConnectionTriesTheLowerOrdinalSiblingFirst) {
  for (const char* id : {"groq-a", "groq-b"}) {
    Slot slot = test_slot(id, Provider::Groq, {std::string(kLlama), "llama-3.1-8b-instant"});
    slot.catalog_at = kTestNow - 3'600'000;
    add(slot);
  }

  const auto result = route({.task_id = "t", .prompt = "hi", .text = "hi", .slot_id = "groq-b", .model = kLlama});

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->candidate,
            (ModelCandidate{"groq-a", std::string(kLlama), "Explicit model selection; spending mode applies", 1, true,
                            Provider::Groq}));
  EXPECT_EQ(called_keys(Provider::Groq), (std::vector<std::string>{"Bearer key-groq-a"}));
  EXPECT_TRUE(fakes_.requests(Provider::Groq, FakeRoute::Models).empty());
}

// The first connection's failure stays on record after the second one answers, and the connection
// that answered is "ready" again, its old cooldown gone.
TEST_F(RouteAndCallTest, SuccessAfterAFailureKeepsTheEarlierRows) {
  add(test_slot("groq-a", Provider::Groq, {std::string(kLlama)}));
  Slot second = test_slot("groq-b", Provider::Groq, {std::string(kLlama)});
  second.status = "cooldown";
  second.retry_at = kTestNow - 1;
  add(second);
  fakes_.queue_answer(Provider::Groq, FakeRoute::Call, failed_answer(404));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, reply(Provider::Groq, "Paris"));

  const auto result = route({.task_id = "t", .prompt = "Capital of France?", .text = "Capital of France?"});

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "Paris");
  EXPECT_EQ(result->candidate.slot_id, "groq-b");
  EXPECT_EQ(diagnostics(), (std::vector<DiagnosticRow>{{"groq", 1, std::string(kLlama), 404, "model"},
                                                       {"groq", 2, std::string(kLlama), 200, "success"}}));
  EXPECT_EQ(health_of("groq-a", kLlama), (ModelHealth{"groq-a", std::string(kLlama), "model", kTestNow + 86'400'000}));
  EXPECT_EQ(health_of("groq-b", kLlama), (ModelHealth{"groq-b", std::string(kLlama), "success", 0}));
  const Slot answered = stored("groq-b");
  EXPECT_EQ(answered.status, "ready");
  EXPECT_EQ(answered.retry_at, std::nullopt);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].payload["attempt"], 2);
}

struct AtomicRecordsCase {
  const char* name;
  FakeAnswer answer;
  // Refuses the last write of the attempt's records.
  const char* trigger;
  std::string message;
};

void PrintTo(const AtomicRecordsCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallAtomicRecords : public RouteAndCallTest, public ::testing::WithParamInterface<AtomicRecordsCase> {};

// The records of one attempt are written together or not at all: when the last of them is refused,
// the connection states, the model health and the diagnostic event written before it are gone too.
TEST_P(RouteAndCallAtomicRecords, ARefusedLastWriteLeavesNoneOfTheAttemptsRecords) {
  const AtomicRecordsCase& given = GetParam();
  Slot first = test_slot("groq-a", Provider::Groq, {std::string(kLlama)});
  first.status = "cooldown";  // rested until a moment ago: eligible again, and set "ready" on an answer
  first.retry_at = kTestNow - 1;
  first.quota_group = "team";
  add(first);
  Slot sibling = test_slot("groq-b", Provider::Groq, {std::string(kLlama)});
  sibling.quota_group = "team";
  add(sibling);
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, given.answer);
  run(given.trigger);

  const auto result = route({.task_id = "t", .prompt = "hi", .text = "hi"});

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), given.message);
  EXPECT_EQ(fakes_.requests(Provider::Groq, FakeRoute::Call).size(), 1u);
  EXPECT_EQ(diagnostics(), std::vector<DiagnosticRow>{});
  EXPECT_EQ(health_count(), 0u);
  EXPECT_EQ(stored("groq-a").status, "cooldown");
  EXPECT_EQ(stored("groq-a").retry_at, kTestNow - 1);
  EXPECT_EQ(stored("groq-b").status, "ready");
}

INSTANTIATE_TEST_SUITE_P(RouteAndCall, RouteAndCallAtomicRecords,
                         ::testing::Values(
                             // An answer: the state and the health are written, then the event.
                             AtomicRecordsCase{"Answer", reply(Provider::Groq, "Paris"),
                                               "CREATE TRIGGER refuse BEFORE INSERT ON diagnostic_events "
                                               "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                               "Cannot save diagnostic metadata"},
                             // A rate limit: the event, the health and the state, then the quota group's other key.
                             AtomicRecordsCase{"SharedCooldown", failed_answer(429).with_header("retry-after", "30"),
                                               "CREATE TRIGGER refuse BEFORE UPDATE ON slots WHEN NEW.id = 'groq-b' "
                                               "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                               "Cannot update state"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a held answer is waiting when the deadline or a stop comes: the call of a connection the
// user fixed, or the catalogue refresh the router runs before choosing one itself.
struct DeadlineCase {
  const char* name;
  bool fixed;
  bool stop_first;
  std::string_view expected;
};

void PrintTo(const DeadlineCase& given, std::ostream* out) { *out << given.name; }

class RouteAndCallDeadline : public RouteAndCallTest, public ::testing::WithParamInterface<DeadlineCase> {};

// The deadline drops the transfer the provider is still holding (the fake sees the client leave),
// the request ends with the caller's text, and nothing about the connection is
// recorded: a slow answer is not a failed connection. A stop before the deadline still says so.
TEST_P(RouteAndCallDeadline, DropsTheHeldTransferAndRecordsNothing) {
  const DeadlineCase& given = GetParam();
  // Without a fixed connection the catalogue is old enough that the router refreshes it first.
  add_vision("groq-a", Provider::Groq, std::string(kLlama), given.fixed ? kTestNow : 0);
  // Released, the hold would answer a rate limit: recorded, that would put the connection in cooldown.
  const FakeRoute held_route = given.fixed ? FakeRoute::Call : FakeRoute::Models;
  fakes_.set_answer(Provider::Groq, held_route, FakeAnswer::held(failed_answer(429)));

  constexpr auto kLimit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  RouteRequest request{.task_id = "t",
                       .prompt = "step",
                       .text = "open the editor",
                       .image_base64 = "iVBORw0KGgo=",
                       .desktop = true,
                       .deadline = RouteDeadline{.at = started + (given.stop_first ? kPatience : kLimit),
                                                 .expired_text = kDesktopStepTimedOut}};
  if (given.fixed) {
    request.slot_id = "groq-a";
    request.model = kLlama;
  }
  auto running = std::async(std::launch::async, [&] { return route(request); });
  ASSERT_TRUE(fakes_.wait_for_held(1, kPatience));
  if (given.stop_first) press_stop();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  const auto ended = std::chrono::steady_clock::now() - started;

  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), given.expected);
  if (!given.stop_first) {
    EXPECT_GE(ended, kLimit);
  }
  // The caller's text, not the client's own time-out after two minutes, tells the deadline ended it.
  EXPECT_TRUE(fakes_.wait_for_abandoned(1, kPatience));
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_EQ(health_count(), 0u);
  EXPECT_EQ(stored("groq-a").status, "ready");
  EXPECT_EQ(fakes_.requests(Provider::Groq, held_route).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(RouteAndCall, RouteAndCallDeadline,
                         ::testing::Values(DeadlineCase{"PassesDuringTheCall", true, false, kDesktopStepTimedOut},
                                           DeadlineCase{"PassesDuringTheRefresh", false, false, kDesktopStepTimedOut},
                                           DeadlineCase{"StopBeforeIt", true, true, "Stopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop step for the connection "groq-a", which the user fixed.
RouteRequest fixed_desktop_step(RouteDeadline deadline) {
  return {.task_id = "t",
          .prompt = "step",
          .text = "open the editor",
          .image_base64 = "iVBORw0KGgo=",
          .desktop = true,
          .slot_id = "groq-a",
          .model = kLlama,
          .deadline = deadline};
}

// The keyring kept the key from the step, which then says the keyring is locked (not that the model
// timed out), asks no model and records nothing against the connection: whether the step's time
// ran out while the read waited on the unlock prompt, or the keyring stayed locked (its prompt
// dismissed, or not answered within the store's patience).
TEST_F(RouteAndCallTest, ALockedKeyringIsToldAndAsksNoModel) {
  add_vision("groq-a", Provider::Groq, std::string(kLlama));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, reply(Provider::Groq, kValidStep));
  test::PromptHeldStore held(200ms);
  store_.inject(test::CredentialOperation::Read, CredentialFault::Locked);
  struct Case {
    const char* name;
    CredentialStore& store;
    RouteDeadline deadline;
  };
  const Case cases[] = {
      {"time spent reading the key",
       held,
       {.at = test::HandClock::now() + 200ms, .expired_text = kDesktopStepTimedOut, .now = &test::HandClock::now}},
      {"a keyring that stays locked", store_, desktop_step_deadline()},
  };
  for (const Case& given : cases) {
    SCOPED_TRACE(given.name);
    const auto result = route_and_call(context(given.store), generation_.load(), fixed_desktop_step(given.deadline));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kKeyringLockedText);
    EXPECT_TRUE(fakes_.requests(Provider::Groq, FakeRoute::Call).empty()) << "a model was asked";
    EXPECT_TRUE(diagnostics().empty());
    EXPECT_EQ(health_count(), 0u);
    EXPECT_EQ(stored("groq-a").status, "ready");
  }
}

// A deadline that does not pass changes nothing; a desktop step starts with ninety seconds.
TEST_F(RouteAndCallTest, DeadlineNotReachedKeepsTheAnswer) {
  add_vision("groq-a", Provider::Groq, std::string(kLlama));
  fakes_.set_answer(Provider::Groq, FakeRoute::Call, reply(Provider::Groq, kValidStep));
  const auto before = std::chrono::steady_clock::now();
  const RouteDeadline deadline = desktop_step_deadline();
  EXPECT_GE(deadline.at - before, kDesktopStepTimeLimit);
  EXPECT_EQ(deadline.expired_text, kDesktopStepTimedOut);

  const auto result = route(fixed_desktop_step(deadline));

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, kValidStep);
  EXPECT_EQ(stored("groq-a").status, "ready");
}

struct FrameCase {
  Provider provider;
  std::string model;
  CoordinateFrame frame;
};

void PrintTo(const FrameCase& given, std::ostream* out) { *out << provider_name(given.provider); }

class RouteAndCallFrame : public RouteAndCallTest, public ::testing::WithParamInterface<FrameCase> {};

// The routed answer says which frame its clicks are in, and it is the frame the request asked that
// provider for: the grid rule went out exactly when the answer is read on the grid.
TEST_P(RouteAndCallFrame, AnswerCarriesTheFrameTheRequestAskedFor) {
  const FrameCase& given = GetParam();
  add_vision("vision", given.provider, given.model);
  fakes_.set_answer(given.provider, FakeRoute::Call, reply(given.provider, kValidStep));

  const auto result = route({.task_id = "t",
                             .prompt = "step",
                             .text = "open the editor",
                             .image_base64 = "iVBORw0KGgo=",
                             .mode = RoutingMode::Quality,
                             .desktop = true,
                             .slot_id = "vision",
                             .model = given.model});

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->frame, given.frame);
  const auto sent = fakes_.requests(given.provider, FakeRoute::Call);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.find(R"(COORDINATES: click x and y are on a 0-1000 grid)") != std::string::npos,
            given.frame == CoordinateFrame::Grid1000);
}

INSTANTIATE_TEST_SUITE_P(
    RouteAndCall, RouteAndCallFrame,
    ::testing::Values(FrameCase{Provider::Gemini, "gemini-2.5-flash", CoordinateFrame::Grid1000},
                      FrameCase{Provider::Groq, std::string(kLlama), CoordinateFrame::ImagePixels},
                      FrameCase{Provider::OpenRouter, "openai/gpt-4o", CoordinateFrame::ImagePixels},
                      FrameCase{Provider::OpenAi, "gpt-4o", CoordinateFrame::ImagePixels},
                      FrameCase{Provider::Anthropic, "claude-sonnet-4", CoordinateFrame::ImagePixels},
                      FrameCase{Provider::DeepSeek, "deepseek-chat", CoordinateFrame::ImagePixels},
                      FrameCase{Provider::Xai, "grok-4", CoordinateFrame::ImagePixels}),
    [](const auto& info) { return std::string(provider_name(info.param.provider)); });

}  // namespace
}  // namespace dorv
