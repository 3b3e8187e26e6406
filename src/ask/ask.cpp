/*
 * Takes one request through its checks, the task gate, the router and the answer parser. The
 * request, its memory and its attachment are checked before the gate is tried, so a refusal there
 * leaves the waiting approval and paused desktop task alone. Past the gate the ask gets a new
 * generation number, which goes to the router and into any proposal. The parsed answer then
 * becomes either a reply with its workflow or a stored project proposal. The permit is held until
 * the function returns.
 */
#include "ask/ask.h"

#include <utility>

#include "agent/action.h"
#include "agent/allow_list.h"
#include "ask/ask_prompt.h"
#include "common/unicode_text.h"
#include "common/uuid.h"
#include "conversation/model_answer.h"
#include "conversation/site_intent.h"
#include "conversation/tool_cards.h"
#include "routing/route_call.h"
#include "vault/memory.h"
#include "vault/routing_policy.h"

namespace dorv {
namespace {

constexpr const char* kRequestTooLong = "Use a request shorter than 24,000 bytes.";
constexpr const char* kInvalidModel = "Invalid model identifier";
constexpr const char* kLegacyScreen =
    "Start a desktop task with task-scoped permission instead of the legacy screenshot request.";
constexpr const char* kAnotherTask = "Another task is already running. Stop it first.";
constexpr const char* kAskStopped = "Stopped.";
constexpr const char* kTimedOut =
    "The model response timed out. No task completion was verified; stop or check Connections before trying "
    "again. The request may have used API credit.";
constexpr const char* kEmptyReply = "The model returned an empty response. Check Connections or try another model.";
constexpr const char* kNoUsableAnswer =
    "The model returned no usable answer. Please try again or choose another connection.";
constexpr const char* kProjectIncomplete = "The project response was incomplete. Try a smaller website.";
constexpr const char* kProjectRefused = "The proposed project failed path or size validation. No files written.";
constexpr const char* kDefaultSummary = "Review the next action";

// The pointer refers into the given object and is valid only as long as that object is. A member
// that is absent or not a string gives null, so callers need a single test.
const std::string* string_member(const Json& object, std::string_view name) {
  const Json* value = json_member(object, name);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The answer of an ordinary request: a reply with its suggested ways to go on.
TurnResult answer_result(const AskRuntime& runtime, const AskRequest& request, const Json& answer, bool attached) {
  // The user may switch desktop control while the model thinks: the answer is read with the
  // switch as it is now.
  const DesktopControl desktop =
      runtime.desktop_enabled.load(std::memory_order_acquire) ? DesktopControl::On : DesktopControl::Off;
  Workflow workflow = parse_choices(answer, desktop);
  // The workflow is passed on by reference from here, so the status has to be read after these
  // detectors and before the workflow is moved into the result.
  detect_image_request(request.text, attached, workflow);

  std::string text;
  // A blank answer counts as none: {"answer":" ","summary":"Done"} gives "Done". The summary is
  // taken even when blank; the fixed text appears when there is no summary string either.
  if (const std::string* reply = string_member(answer, "answer"); reply && !is_blank(*reply)) {
    text = *reply;
  } else if (const std::string* summary = string_member(answer, "summary")) {
    text = *summary;
  } else {
    text = kNoUsableAnswer;
  }
  // Runs after the text is chosen because it is given that text and may return a replacement for
  // it.
  if (auto replacement = detect_site_action(request.text, request.history, text, desktop, attached, workflow)) {
    text = std::move(*replacement);
  }

  TurnResult result;
  result.kind = is_question_status(answer, workflow) ? TurnKind::Blocked : TurnKind::Answer;
  result.workflow = std::move(workflow);
  result.text = std::move(text);
  return result;
}

// A website project: kept as the pending approval; nothing is written until the user approves.
Result<TurnResult> proposal_result(const AskRuntime& runtime, const AskRequest& request, const Json& answer,
                                   std::uint64_t generation) {
  const std::string* given_summary = string_member(answer, "summary");
  const std::string summary(
      first_characters(given_summary ? *given_summary : kDefaultSummary, kProposalSummaryCharacters));

  const Json* proposed = json_member(answer, "action");
  // Without an action there is nothing to approve, so the reply goes out as a plain answer and the
  // pending slot is left alone. An empty reply is replaced by the shortened summary.
  if (!proposed || proposed->is_null()) {
    TurnResult result;
    const std::string* reply = string_member(answer, "answer");
    result.text = reply && !reply->empty() ? *reply : summary;
    return result;
  }
  auto action = deserialize_action(*proposed);
  // An action that can't be read is reported as an incomplete response, while one that reads well
  // but is of another kind or not allowed gets the refusal below.
  if (!action) return failure(kProjectIncomplete);
  if (action_kind(*action) != ActionKind::Project || !is_action_allowed(*action, 0, 0)) {
    return failure(kProjectRefused);
  }

  Proposal proposal{
      .id = random_uuid_v4(),
      .task_id = request.task_id,
      .revision = generation,
      .summary = summary,
      .action = std::move(*action),
  };
  {
    // The slot gets its own copy of the proposal, which leaves the local one free to be moved into
    // the result. The stored generation lets an approval notice that a newer task has begun.
    auto pending = TRY(runtime.pending_action.lock_or(kStateUnavailable));
    *pending = std::make_shared<PendingAction>(
        PendingAction{.proposal = proposal, .created_at = runtime.router.now(), .generation = generation});
  }
  TurnResult result;
  result.kind = TurnKind::Proposal;
  result.text = summary;
  result.proposal = std::move(proposal);
  return result;
}

}  // namespace

// Two dots are refused only together with a slash: "a/../b" is refused, while "vendor/model" and
// "v1..2" pass. A "?" or "#" is refused anywhere.
bool is_refused_model_identifier(std::string_view model) {
  const bool climbs = model.find('/') != std::string_view::npos && model.find("..") != std::string_view::npos;
  return climbs || model.find('?') != std::string_view::npos || model.find('#') != std::string_view::npos;
}

Result<TurnResult> ask(const AskRuntime& runtime, AskRequest request) {
  // The limit counts bytes, not characters, and exactly 24,000 bytes still pass.
  if (request.text.size() > kMaxRequestBytes || is_blank(request.text)) return failure(kRequestTooLong);
  if (is_refused_model_identifier(request.model)) return failure(kInvalidModel);
  if (request.screen) return failure(kLegacyScreen);

  std::string context_block;
  // A diagnostic request reads no memory and leaves the context block empty, so neither memory nor
  // history gets into its prompt.
  if (!request.diagnostic) {
    auto memory = TRY(load_personal_memory(runtime.memory_db));
    context_block = TRY(memory_context(memory, request.history));
  }

  const bool attached = request.attachment.has_value();
  // The checked attachment is used twice: its block goes into the prompt text and its image, if
  // there is one, goes to the router separately.
  auto attachment = TRY(check_attachment(std::move(request.attachment)));

  const std::string situation =
      desktop_situation_line(runtime.desktop_enabled.load(std::memory_order_acquire), attached);
  // The saved sign-ins are taken only when the prompt is made, just before the model call: their
  // read runs beside the router's own reads.
  const auto prompt = [&] {
    return build_ask_prompt({
        .context_block = context_block,
        .request_text = request.text,
        .attachment_block = attachment.block,
        .situation_line = situation,
        .saved_social_connections =
            runtime.saved_social_connections ? runtime.saved_social_connections() : std::string("[]"),
    });
  };

  // Tried without waiting, so a second request fails at once instead of queueing behind the
  // running one.
  auto permit = runtime.task_gate.try_acquire();
  if (!permit) return failure(kAnotherTask);
  // fetch_add returns the old value, so adding 1 gives this ask its own number: a counter at 7
  // becomes 8 and the ask runs as 8. Whatever still holds 7 is stale from then on.
  const std::uint64_t generation = runtime.task_generation.fetch_add(1, std::memory_order_acq_rel) + 1;

  // A new request ends whatever waited for the user before it, one lock at a time.
  {
    auto paused = TRY(runtime.paused_desktop.lock_or(kStateUnavailable));
    // Each lock is released at the end of its block before the next is taken, so the two are never
    // held together and no lock order has to be kept.
    paused->reset();
  }
  {
    auto pending = TRY(runtime.pending_action.lock_or(kStateUnavailable));
    pending->reset();
  }
  // A stop may have arrived while the locks were awaited; checking here ends the ask before any
  // routing is done.
  if (stopped_since(runtime.task_generation, generation)) return failure(kAskStopped);

  auto policy = TRY(load_route_prefs(runtime.router.vault_db));

  const auto now = runtime.steady_now;
  // The limit starts here, so the checks and locks above use up none of it. With the default of
  // 120 seconds, a start at second 10 gives a deadline of 130, and second 130 itself already
  // counts as past.
  const auto deadline = now() + runtime.answer_limit;
  const auto past_deadline = [deadline, now] { return now() >= deadline; };
  // The router context is copied because the runtime is const and the deadline test belongs to
  // this ask alone.
  RouterContext router = runtime.router;
  router.abandoned = past_deadline;
  // The prompt is left empty because late_prompt makes it when called. That callback refers to
  // locals of this function, as does the image view, so neither may be used after the ask returns.
  RouteRequest routed{
      .task_id = request.task_id,
      .prompt = {},
      .late_prompt = prompt,
      .text = request.text,
      .image_base64 = attachment.image ? std::optional<std::string_view>(*attachment.image) : std::nullopt,
      .mode = policy.mode,
      .project = request.project,
      .desktop = false,
      .single_attempt = request.diagnostic,
  };
  // With automatic routing the request's connection and model are ignored, and the choice is left
  // to the router.
  if (!request.auto_route) {
    routed.slot_id = request.connection_id;
    routed.model = request.model;
  }
  auto routed_answer = route_and_call(router, generation, routed);
  if (!routed_answer) {
    // A time spent on the keyring's unlock prompt asked no model: its own text says so.
    if (past_deadline() && routed_answer.error() != kKeyringLockedText) return failure(kTimedOut);
    return failure(std::move(routed_answer.error()));
  }

  // Tested before parsing, so an empty reply gets its own message rather than a parse error.
  if (is_blank(routed_answer->text)) return failure(kEmptyReply);
  auto answer = TRY(parse_model_answer(routed_answer->text));

  // The request's flag decides this, not the shape of the answer: an action in an ordinary answer
  // never becomes a proposal here.
  if (request.project) return proposal_result(runtime, request, answer, generation);
  return answer_result(runtime, request, answer, attached);
}

}  // namespace dorv
