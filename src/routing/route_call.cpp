#include "routing/route_call.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "conversation/model_answer.h"
#include "providers/model_call.h"
#include "providers/model_failure.h"
#include "routing/catalog_refresh.h"
#include "vault/connections.h"
#include "vault/diagnostics.h"
#include "vault/model_health.h"

namespace dorv {
namespace {

constexpr const char* kChooseExistingConnection = "Choose an existing connection";
constexpr const char* kNoEligibleModel =
    "No eligible model under your current routing mode. In Connections, mark Gemini/Groq as billing-disabled only "
    "if true, add an eligible free model, wait for cooldown, or explicitly choose Balanced/Quality to allow paid "
    "APIs. See Diagnostics for status.";
constexpr const char* kAlternativesTried = "Eligible alternatives were tried (maximum 6 API calls); task stopped.";
constexpr const char* kUnusableAnswer = "The model returned incomplete or invalid action JSON. No tool ran.";

constexpr std::uint64_t kModelRestMs = 86'400'000;        // "model", "model_quota": a day
constexpr std::uint64_t kTruncatedRestMs = 600'000;       // a cut-off answer: ten minutes
constexpr std::uint64_t kUnusableAnswerRestMs = 180'000;  // an answer we cannot act on: three minutes

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_seconds_to_ms(std::uint64_t seconds) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max() / 1000;
  return seconds > kLimit ? std::numeric_limits<std::uint64_t>::max() : seconds * 1000;
}

// "message · provider #ordinal · model": which connection and model the user's message is about.
std::string failure_text(std::string_view message, const ModelCandidate& candidate) {
  return fmt::format("{} \xC2\xB7 {} #{} \xC2\xB7 {}", message, provider_name(candidate.provider), candidate.ordinal,
                     candidate.model);
}

const Slot* find_stored(const std::vector<Slot>& slots, std::string_view id) {
  const auto found = std::ranges::find(slots, id, &Slot::id);
  return found == slots.end() ? nullptr : &*found;
}

// Categories that say something about the whole connection rather than one model of it.
bool is_connection_level(FailureCategory category) {
  switch (category) {
    case FailureCategory::Cooldown:
    case FailureCategory::Exhausted:
    case FailureCategory::Restricted:
    case FailureCategory::ModelQuota:
    case FailureCategory::InvalidAuth:
    case FailureCategory::RequestBudget: return true;
    default: return false;
  }
}

// Failures after which another candidate may well succeed; the rest (no answer, a broken answer,
// a refused request) would fail the same way elsewhere or may already have been billed.
bool allows_next_attempt(FailureCategory category) {
  return category == FailureCategory::Model || category == FailureCategory::Truncated || is_connection_level(category);
}

// Cooldowns and model quotas are shared by every key of one provider account, which the user marks
// with the same quota group.
bool spreads_to_quota_group(FailureCategory category) {
  return category == FailureCategory::Cooldown || category == FailureCategory::ModelQuota;
}

std::uint64_t retry_time(const ModelFailure& failure, std::uint64_t now) {
  switch (failure.category) {
    case FailureCategory::Model:
    case FailureCategory::ModelQuota: return saturating_add(now, kModelRestMs);
    case FailureCategory::Truncated: return saturating_add(now, kTruncatedRestMs);
    default: return saturating_add(now, saturating_seconds_to_ms(failure.retry_after_seconds));
  }
}

Json route_event(std::string_view task_id, const ModelCandidate& candidate, std::uint32_t attempt) {
  Json payload = Json::object();
  payload["taskId"] = std::string(task_id);
  payload["provider"] = std::string(provider_name(candidate.provider));
  payload["ordinal"] = candidate.ordinal;
  payload["model"] = candidate.model;
  payload["attempt"] = attempt;
  payload["reason"] = candidate.reason;
  return payload;
}

// The state of one request across its attempts.
class Attempts {
 public:
  Attempts(const RouterContext& context, std::uint64_t generation, const RouteRequest& request)
      : context_(context), generation_(generation), request_(request) {}

  RouteResult<RoutedAnswer> run() {
    const std::uint32_t limit = request_.single_attempt ? 1 : kMaxRouteAttempts;
    for (std::uint32_t attempt = 1; attempt <= limit; ++attempt) {
      if (context_.generation() != generation_ || context_.is_abandoned()) return stopped_failure();
      Step step = TRY(attempt_once(attempt));
      if (step.answer) return std::move(*step.answer);
      if (step.out_of_candidates) break;
    }
    return failure(end_text());
  }

 private:
  struct Step {
    std::optional<RoutedAnswer> answer;
    bool out_of_candidates = false;
  };

  RouteResult<Step> attempt_once(std::uint32_t attempt) {
    const std::vector<Slot> slots = TRY(load_slots(context_.vault_db));
    std::vector<ModelHealth> health;
    if (!request_.single_attempt) health = TRY(load_model_health(context_.vault_db));

    std::vector<ModelCandidate> candidates = TRY(candidate_list(slots, health));
    const bool prefer_paid = prefers_paid(request_.mode, request_strength(request_.text, traits()));
    std::ranges::stable_sort(candidates, [&](const ModelCandidate& a, const ModelCandidate& b) {
      return candidate_preference_less(prefer_paid, blocked_slots_, last_failed_provider_, a, b);
    });

    const auto untried = std::ranges::find_if(candidates, [&](const ModelCandidate& c) {
      return !tried_pairs_.contains({c.slot_id, c.model});
    });
    if (untried == candidates.end()) return Step{.answer = std::nullopt, .out_of_candidates = true};
    const ModelCandidate candidate = *untried;
    tried_pairs_.insert({candidate.slot_id, candidate.model});

    announce(candidate, attempt);

    SecretString key = TRY(load_connection_key(context_.vault_db, context_.credentials, candidate.slot_id));
    // The read may have waited on the keyring's unlock prompt. When the caller's time ran out
    // meanwhile, no model was asked: the locked keyring is what to tell of, and nothing is recorded
    // against the connection.
    if (context_.is_abandoned() && context_.generation() == generation_ && !waiter_.stopped()) {
      return failure(std::string(kKeyringLockedText));
    }

    const ModelCall call{
        .provider = candidate.provider,
        .model = candidate.model,
        .prompt = prompt(),
        .image_base64 = request_.image_base64,
        .project = request_.project,
        .desktop = request_.desktop,
        .diagnostic = request_.single_attempt,
    };
    const auto waiter = context_.stop_signal.waiter();
    const auto stopped = [&] { return waiter.stopped() || context_.is_abandoned(); };
    ModelCallOutcome outcome = call_model(context_.http, call, key, stopped);
    key.clear();
    if (std::holds_alternative<ModelCallStopped>(outcome) || stopped()) return stopped_failure();
    if (context_.generation() != generation_) return stopped_failure();

    if (auto* answer = std::get_if<ModelAnswer>(&outcome)) return judge_answer(std::move(answer->text), candidate);
    TRY(handle_failure(std::get<ModelFailure>(outcome), candidate, slots));
    return Step{};
  }

  std::string_view prompt() {
    if (!request_.late_prompt) return request_.prompt;
    if (!late_prompt_) late_prompt_ = request_.late_prompt();
    return *late_prompt_;
  }

  bool has_image() const { return request_.image_base64.has_value(); }
  RequestTraits traits() const { return {.image = has_image(), .project = request_.project}; }

  Result<std::vector<ModelCandidate>> candidate_list(const std::vector<Slot>& slots,
                                                     const std::vector<ModelHealth>& health) const {
    if (!request_.slot_id) {
      return rank_candidates(slots, health, request_.mode, request_.text, traits(), context_.now());
    }
    const Slot* chosen = find_stored(slots, *request_.slot_id);
    if (chosen == nullptr) return failure(kChooseExistingConnection);
    return explicit_candidates(slots, *chosen, request_.model, health, request_.mode, traits(),
                               request_.single_attempt ? AttemptScope::ChosenOnly : AttemptScope::SameProvider,
                               context_.clock);
  }

  // The front-end shows which connection and model each attempt uses; a lost event changes nothing.
  void announce(const ModelCandidate& candidate, std::uint32_t attempt) const {
    if (!context_.emit) return;
    try {
      context_.emit(kRouteEvent, route_event(request_.task_id, candidate, attempt));
    } catch (...) {
    }
  }

  Result<Step> judge_answer(std::string text, const ModelCandidate& candidate) {
    if (!request_.single_attempt) {
      const bool parsed = parse_model_answer(text).has_value();
      const Status checked = request_.reply_check ? request_.reply_check(text) : Status{};
      if (!parsed || !checked) {
        TRY(record_unusable_answer(candidate, checked ? kUnusableAnswer : checked.error()));
        return Step{};
      }
    }
    TRY(record_attempt([&](Database& db) -> Status {
      TRY(update_slot_state(db, candidate.slot_id, "ready", std::nullopt));
      TRY(save_model_health(db, candidate.slot_id, candidate.model, "success", 0));
      return record_diagnostic_event(db, candidate.provider, candidate.ordinal, candidate.model, 200, "success");
    }));
    const CoordinateFrame frame = coordinate_frame(candidate.provider);
    return Step{.answer = RoutedAnswer{.text = std::move(text), .candidate = candidate, .frame = frame}};
  }

  // The call succeeded at the HTTP level, so only this pair rests, and only when the router chose it:
  // a model the user fixed is the user's to keep trying.
  Status record_unusable_answer(const ModelCandidate& candidate, std::string_view message) {
    TRY(record_attempt([&](Database& db) -> Status {
      TRY(record_diagnostic_event(db, candidate.provider, candidate.ordinal, candidate.model, 200, "truncated"));
      if (request_.slot_id) return {};
      const std::uint64_t retry_at = saturating_add(context_.now(), kUnusableAnswerRestMs);
      return save_model_health(db, candidate.slot_id, candidate.model, "truncated", retry_at);
    }));
    last_failure_ = failure_text(message, candidate);
    last_failed_provider_ = candidate.provider;
    return {};
  }

  Status handle_failure(const ModelFailure& failed, const ModelCandidate& candidate, const std::vector<Slot>& slots) {
    const std::string_view category = failure_category_name(failed.category);
    const std::uint64_t retry_at = retry_time(failed, context_.now());
    const Slot* own = find_stored(slots, candidate.slot_id);

    // Other keys of the same account share the limit that was just hit.
    std::vector<const Slot*> siblings;
    if (is_connection_level(failed.category) && spreads_to_quota_group(failed.category) && own != nullptr &&
        !own->quota_group.empty()) {
      for (const Slot& sibling : slots) {
        if (sibling.id != own->id && sibling.provider == own->provider && sibling.quota_group == own->quota_group) {
          siblings.push_back(&sibling);
        }
      }
    }

    TRY(record_attempt([&](Database& db) -> Status {
      TRY(record_diagnostic_event(db, candidate.provider, candidate.ordinal, candidate.model, failed.http_status,
                                  category));
      TRY(save_model_health(db, candidate.slot_id, candidate.model, category, retry_at));
      if (failed.category == FailureCategory::Exhausted || failed.category == FailureCategory::InvalidAuth) {
        TRY(update_slot_state(db, candidate.slot_id, std::string(category), std::nullopt));
      } else if (failed.category == FailureCategory::Cooldown) {
        TRY(update_slot_state(db, candidate.slot_id, "cooldown", retry_at));
      }
      for (const Slot* sibling : siblings) {
        TRY(save_model_health(db, sibling->id, candidate.model, category, retry_at));
        if (failed.category != FailureCategory::Cooldown) continue;
        TRY(update_slot_state(db, sibling->id, "cooldown", retry_at));
      }
      return {};
    }));
    last_failure_ = failure_text(failed.message, candidate);

    // A cut-off answer would be cut off again by any model of the same connection.
    if (failed.category == FailureCategory::Truncated) {
      blocked_slots_.insert(candidate.slot_id);
      if (own != nullptr) {
        for (const std::string& model : own->models) tried_pairs_.insert({candidate.slot_id, model});
      }
    }
    if (is_connection_level(failed.category)) {
      blocked_slots_.insert(candidate.slot_id);
      for (const Slot* sibling : siblings) blocked_slots_.insert(sibling->id);
    }

    if (!allows_next_attempt(failed.category)) return failure(last_failure_);
    last_failed_provider_ = candidate.provider;
    return {};
  }

  // The records of one attempt (the connection's state, the model's health, the diagnostic event
  // and its trim) are written together or not at all: one transaction, so that a failure part-way
  // leaves none of them, and one sync to disk at its end instead of one per statement.
  Status record_attempt(const std::function<Status(Database&)>& writes) {
    auto db = TRY(context_.vault_db.lock_or(kVaultUnavailable));
    Status written;
    auto committed = db->transaction([&] {
      written = writes(*db);
      return written;
    });
    TRY(written);
    if (!committed) return failure(kCannotSaveDiagnostics);
    return {};
  }

  std::string end_text() const {
    if (last_failure_.empty()) return kNoEligibleModel;
    if (request_.single_attempt) return last_failure_;
    return fmt::format("{} {}", kAlternativesTried, last_failure_);
  }

  const RouterContext& context_;
  const std::uint64_t generation_;
  const RouteRequest& request_;
  const StopSignal::Waiter waiter_ = context_.stop_signal.waiter();
  std::optional<std::string> late_prompt_;

  std::set<std::pair<std::string, std::string>> tried_pairs_;
  std::unordered_set<std::string> blocked_slots_;
  std::optional<Provider> last_failed_provider_;
  std::string last_failure_;
};

RouteResult<RoutedAnswer> route_unbounded(const RouterContext& context, std::uint64_t generation,
                                          const RouteRequest& request) {
  if (!request.slot_id) {
    TRY(refresh_model_catalog(context, generation, context.abandoned));
  }
  return Attempts(context, generation, request).run();
}

}  // namespace

RouteDeadline desktop_step_deadline() {
  return {.at = std::chrono::steady_clock::now() + kDesktopStepTimeLimit, .expired_text = kDesktopStepTimedOut};
}

Result<RoutedAnswer> route_and_call(const RouterContext& context, std::uint64_t generation,
                                    const RouteRequest& request) {
  if (!request.deadline) return without_kind(route_unbounded(context, generation, request));

  // The deadline rides on the same path as a stop: the HTTP client polls it and drops the transfer,
  // and the attempt ends without writing anything about the connection.
  const RouteDeadline deadline = *request.deadline;
  RouterContext bounded = context;
  bounded.abandoned = [&context, deadline] { return context.is_abandoned() || deadline.passed(); };
  const auto waiter = context.stop_signal.waiter();
  auto routed = route_unbounded(bounded, generation, request);
  if (!routed && routed.error().kind == RouteFailure::Stopped) {
    // A stop by the user (or the caller giving up) says so; only the deadline alone is a time-out.
    const bool stopped = context.generation() != generation || waiter.stopped() || context.is_abandoned();
    if (!stopped && deadline.passed()) return failure(std::string(deadline.expired_text));
  }
  return without_kind(std::move(routed));
}

}  // namespace dorv
