/*
 * Runs desktop tasks: one command starts a new task, the other resumes a paused one after the user
 * approves its step. Both hold the task gate until they return, open a TaskDesktop, and enter
 * run_loop, which drives the agent through callbacks for capturing, planning, input and saving.
 * The task generation ties these steps together: a start advances the shared counter and stores
 * the new number in the task, and later checks compare the two. A start also drops waiting work
 * and settles which browser to use, while a resume carries out the approved step first.
 */
#include "app/desktop_task_commands.h"

#include <algorithm>
#include <thread>

#include "agent/capture_worker.h"
#include "agent/desktop_loop.h"
#include "agent/desktop_step.h"
#include "agent/desktop_task.h"
#include "agent/input_worker.h"
#include "agent/progress.h"
#include "agent/task_limits.h"
#include "agent/task_start_page.h"
#include "agent/text_file_saver.h"
#include "app/agent_hands.h"
#include "app/blocking_job.h"
#include "app/routing_commands.h"
#include "app/runtime.h"
#include "ask/ask.h"
#include "ask/turn_result.h"
#include "common/unicode_text.h"
#include "routing/route_call.h"
#include "vault/connections.h"
#include "vault/routing_policy.h"

namespace dorv {
namespace {

constexpr std::string_view kCurrentRequestLine = "Current request:";

void sleep_for(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

Result<Json> turn_result_json(DesktopRunResult run) {
  TurnResult result;
  switch (run.kind) {
    case DesktopEnd::Done: result.kind = TurnKind::Done; break;
    case DesktopEnd::Blocked: result.kind = TurnKind::Blocked; break;
    case DesktopEnd::Proposal: result.kind = TurnKind::Proposal; break;
  }
  result.text = std::move(run.text);
  result.workflow = std::move(run.workflow);
  result.proposal = std::move(run.proposal);
  return turn_result_value(result);
}

// The program's desktop as one task reaches it: the hands on the display, the agent's pointer and
// note, the panel, the router and the events.
class TaskDesktop {
 public:
  // The steps that can fail happen here, before construction, so an existing object has an agent
  // and hands to refer to. The object keeps the shared pointer for as long as it uses the
  // reference obtained through it.
  static Result<TaskDesktop> open(CommandCall& call) {
    std::shared_ptr<AgentHands> agent = agent_hands_of(call.app());
    if (!agent) return failure(kStateUnavailable);
    DesktopHands* hands = TRY(agent->hands());
    return TaskDesktop(call, std::move(agent), *hands);
  }

  DesktopHands& hands() { return hands_; }
  const EventEmitter& emit() const { return emit_; }

  TextFileSaving saving(const PausedDesktopTask& task) const {
    TextFileSaving saving;
    saving.emit = emit_;
    saving.open_file = runtime_.default_handler;
    // This callback and the session check below capture this, so the returned TextFileSaving must
    // not outlive the TaskDesktop or be used after it has moved.
    saving.open_in_editor = [this](std::string_view address) {
      platform::DesktopPrograms& programs = hands_.programs;
      const std::optional<std::string> editor = programs.find(platform::DesktopProgram::TextEditor);
      // False when no text editor is found, without trying to open anything.
      return editor && programs.open_file(*editor, address);
    };
    const std::uint64_t generation = task.generation;
    // The generation is fixed when the callback is made, but the limits come from the task passed
    // at check time, so changes to them during the run count.
    saving.check_session_limits = [this, generation](const PausedDesktopTask& current) {
      return check_session_limits(*runtime_.task_generation, generation, current.limits);
    };
    return saving;
  }

  InputStatus send_input(const Action& action, const ScreenCapture& planned, std::uint64_t generation) {
    // Pairs the live counter with the number the task started under, so the input worker can tell
    // that the task has been superseded.
    const TaskGeneration held{.counter = runtime_.task_generation, .start = generation};
    return run_input_worker(action, agent_->panel(), planned, held, hands_, run_on_blocking_pool<InputStatus>,
                            sleep_for);
  }

  DesktopLoop loop(const PausedDesktopTask& task) {
    // Copied by value for the input callback, since run_loop moves the task away while the
    // callbacks are still in use. They also capture this, so the TaskDesktop has to stay in place
    // until the loop ends.
    const std::uint64_t generation = task.generation;
    return DesktopLoop{
        .task_generation = *runtime_.task_generation,
        .paused_desktop = runtime_.paused_desktop,
        .emit = emit_,
        .capture = [this] { return capture(); },
        .plan = [this](const PlanningCall& planning) { return plan(planning); },
        .send_input = [this, generation](
                          const Action& action,
                          const ScreenCapture& planned) { return send_input(action, planned, generation); },
        .saving = saving(task),
        .take_desktop = [this] { take_desktop(); },
        .release_desktop = [this] { release_desktop(); },
    };
  }

 private:
  TaskDesktop(CommandCall& call, std::shared_ptr<AgentHands> agent, DesktopHands& hands)
      : runtime_(call.state()), app_(call.app()), agent_(std::move(agent)), hands_(hands) {
    // The callback captures the app's address and not this: the object is moved out of open() into
    // its caller, and a captured this would still point at the old place.
    shell::App* app = &app_;
    emit_ = [app](std::string_view event, const Json& payload) { (void)app->emit(event, payload); };
  }

  // Null when there is no agent control or no note yet, so callers must accept a missing window.
  OwnWindow* note_hider() const {
    AgentControl* control = agent_->control();
    CursorNoteOverlay* note = control != nullptr ? control->note() : nullptr;
    return note != nullptr ? &note->hider() : nullptr;
  }

  Result<ScreenCapture> capture() {
    // The single entry may be null, as the note first appears when the agent takes the desktop.
    OwnWindow* const also_hidden[] = {note_hider()};
    DesktopHands& hands = hands_;
    ShellPanelWindow& panel = agent_->panel();
    return run_capture_worker(
        panel, also_hidden, [&hands] { return capture_target_screen(hands.grabber, hands.desktop); },
        run_on_blocking_pool<Result<ScreenCapture>>,
        [&](std::chrono::milliseconds bound) { panel.await_off_screen(hands.desktop, bound); });
  }

  Result<PlannedReply> plan(const PlanningCall& planning) const {
    const PausedDesktopTask& task = planning.task;
    const RouterContext router = router_context(runtime_, &app_);
    RouteRequest request{
        .task_id = task.task_id,
        .prompt = planning.prompt,
        .text = task.goal,
        .image_base64 = planning.image_base64,
        .mode = task.routing_mode,
        .desktop = true,
    };
    // With automatic routing, slot and model stay unset and the router picks them. Otherwise the
    // request is pinned to the connection and model the task was started with.
    if (!task.auto_route) {
      request.slot_id = task.connection_id;
      request.model = task.model;
    }
    if (planning.step_deadline) request.deadline = desktop_step_deadline();
    // A step planned on a capture must read as one before the router settles on its connection.
    if (planning.image_base64) request.reply_check = check_planned_step;
    // The task's own generation goes along, not the current counter value, so the call stays tied
    // to this task even if the counter moves on meanwhile.
    RoutedAnswer answer = TRY(route_and_call(router, task.generation, request));
    return PlannedReply{.text = std::move(answer.text),
                        .connection_id = std::move(answer.candidate.slot_id),
                        .model = std::move(answer.candidate.model),
                        .frame = answer.frame};
  }

  void take_desktop() {
    AgentControl* control = agent_->control();
    // Without agent control there is no pointer to take over; the loop goes on without one.
    if (control == nullptr) return;
    control->begin_agent_control();
    // The note exists from the first taking on; a re-capture before input keeps it off the screen.
    hands_.note = note_hider();
  }

  void release_desktop() {
    if (AgentControl* control = agent_->control()) control->release_agent_cursor();
  }

  Runtime& runtime_;
  shell::App& app_;
  std::shared_ptr<AgentHands> agent_;
  DesktopHands& hands_;
  EventEmitter emit_;
};

Result<Json> run_loop(TaskDesktop& desktop, PausedDesktopTask task) {
  // Has to come before the next line, which moves the task: the callbacks copy its generation
  // while they are built. The loop also stays alive here for the whole run.
  const DesktopLoop loop = desktop.loop(task);
  DesktopRunResult run = TRY(run_desktop_agent(std::move(task), loop));
  return turn_result_json(std::move(run));
}

// The inner scope gives up the first lock before the second is taken, so the two are not held
// together. If the second lock fails, the pending action is already gone and the error goes to the
// caller.
Status clear_waiting_work(Runtime& runtime) {
  {
    auto pending = TRY(lock_state(runtime.pending_action));
    *pending = nullptr;
  }
  auto paused = TRY(lock_state(runtime.paused_desktop));
  *paused = nullptr;
  return {};
}

}  // namespace

std::string_view current_request(std::string_view text) {
  // The last marker wins, so earlier ones inside quoted context are skipped. "Current request: a
  // Current request: b" gives " b", leading space included; text without the marker is returned
  // whole. The result is a view into the argument and lives only as long as that text.
  const std::size_t at = text.rfind(kCurrentRequestLine);
  return at == std::string_view::npos ? text : text.substr(at + kCurrentRequestLine.size());
}

WantedBrowser read_task_browser(const std::optional<std::string>& browser,
                                const std::optional<std::string>& profile_id) {
  // "mine" is tested before the profile, so a profile sent with it is ignored. A named browser
  // without a profile gives the same default as no browser at all. For a browser "x", the profile
  // "dorv" selects the program's own browser, while "work" selects the user's profile of that
  // name.
  if (!browser) return {};
  if (*browser == "mine") return {.kind = WantedBrowser::Kind::NamedInText};
  if (!profile_id) return {};
  if (*profile_id == "dorv") return {.kind = WantedBrowser::Kind::Own, .browser = *browser};
  return {.kind = WantedBrowser::Kind::Profile, .browser = *browser, .profile = *profile_id};
}

Status settle_task_browser(const BrowserSettling& settling, const WantedBrowser& wanted, std::string_view text) {
  // Leaves before the text is searched for a start page, so neither the remembered choice nor a
  // browser is touched.
  if (wanted.kind == WantedBrowser::Kind::Keep) return {};
  const std::optional<std::string> start_page = task_start_page(text);
  // A view into start_page, which therefore has to stay in scope through the launches below.
  const std::optional<std::string_view> page = start_page ? std::optional<std::string_view>(*start_page) : std::nullopt;
  switch (wanted.kind) {
    case WantedBrowser::Kind::Keep: return {};
    case WantedBrowser::Kind::NamedInText: {
      // Only the part after the last request marker is searched, so a browser named in earlier
      // context does not decide this task.
      const std::optional<BrowserProfile> profile = settling.find_profile(current_request(text));
      if (!profile) {
        // Forgets a choice left by an earlier task when the text names no known profile; nothing
        // is opened then.
        settling.choice.clear();
        return {};
      }
      // Recorded before the launch, whose outcome is dropped, so the choice stands even if the
      // browser did not open.
      settling.choice.set_profile(profile->browser, profile->id);
      (void)settling.launcher.open_in_browser_profile(profile->browser, profile->id, page);
      (void)settling.stop.wait_for(settling.start_pause);
      return {};
    }
    case WantedBrowser::Kind::Own:
      settling.choice.set_own(wanted.browser);
      // Unlike the launches of a user's profile, a failure here is returned, and the command ends
      // before the task is made.
      TRY(settling.launcher.open_own_browser(wanted.browser, page, BrowserWindow::New));
      (void)settling.stop.wait_for(settling.start_pause);
      return {};
    case WantedBrowser::Kind::Profile:
      settling.choice.set_profile(wanted.browser, wanted.profile);
      (void)settling.launcher.open_in_browser_profile(wanted.browser, wanted.profile, page);
      return {};
  }
  return {};
}

Result<Json> start_desktop_command(CommandCall& call) {
  Runtime& runtime = call.state();
  const std::string& text = call.string("text");
  const bool auto_route = call.optional_flag("autoRoute").value_or(false);
  // The checks up to the gate only read the call and two flags, so a refused request neither takes
  // the gate nor disturbs waiting work.
  if (!runtime.desktop_enabled.load()) return failure(kDesktopControlOffMessage);
  if (!call.flag("approved")) return failure(kDesktopPermissionMessage);
  if (text.size() > kMaxRequestBytes || is_blank(text)) return failure(kInvalidDesktopTaskMessage);
  if (!runtime.stop_shortcut_registered.load()) return failure(kShortcutOccupiedMessage);
  // The permit lives until the command returns, so it covers the browser launch and the whole
  // agent loop. A second start meanwhile is refused at once and does not queue.
  auto permit = runtime.task_gate.try_acquire();
  if (!permit) return failure(kTaskRunningMessage);

  const std::vector<Slot> slots = TRY(load_slots(runtime.vault_db));
  const std::optional<Slot> slot = find_slot(slots, call.string("connectionId"));
  // The connection must exist even with automatic routing; only the vision model check below is
  // skipped then.
  if (!slot) return failure(kUnknownConnectionMessage);
  const std::string& model = call.string("model");
  if (!auto_route && std::ranges::find(slot->vision_models, model) == slot->vision_models.end()) {
    return failure(kChooseVisionModelMessage);
  }

  // fetch_add returns the old value, hence the + 1: a counter at 7 becomes 8 and this task holds
  // 8. Work still holding 7 no longer matches.
  const std::uint64_t generation = runtime.task_generation->fetch_add(1) + 1;
  // Made at once, so that a stop from here on cuts the browser's wait short.
  const StopSignal::Waiter stop = runtime.stop_signal.waiter();
  // Runs after the checks on connection and model, so a start refused by them leaves a waiting
  // proposal in place.
  TRY(clear_waiting_work(runtime));

  TaskDesktop desktop = TRY(TaskDesktop::open(call));
  const BrowserSettling settling{
      .launcher = desktop.hands().browsers,
      .choice = desktop.hands().browser_choice,
      .stop = stop,
  };
  TRY(settle_task_browser(settling,
                          read_task_browser(call.optional_string("browser"), call.optional_string("profileId")), text));

  // Taken after the browser has settled, so the wait for it is not counted from the task's start.
  const TaskMoment started = TaskMoment::now();
  const Policy policy = TRY(load_route_prefs(runtime.vault_db));
  PausedDesktopTask task = new_desktop_task(DesktopTaskStart{.task_id = call.string("taskId"),
                                                             .goal = text,
                                                             .connection_id = call.string("connectionId"),
                                                             .model = model,
                                                             .generation = generation,
                                                             .auto_route = auto_route,
                                                             .routing_mode = policy.mode},
                                            started);
  return run_loop(desktop, std::move(task));
}

Result<Json> continue_desktop_command(CommandCall& call) {
  Runtime& runtime = call.state();
  auto permit = runtime.task_gate.try_acquire();
  if (!permit) return failure(kTaskRunningMessage);
  PausedDesktopTask task = TRY(take_paused_task(runtime.paused_desktop));
  // Split from the task, so the approved step can be checked and carried out here while the task
  // itself goes on into the loop.
  PendingDesktopStep step = TRY(take_pending_step(task));
  // A resume does not advance the counter. The task continues under the number it started with, so
  // the check needs the current value as well as the id and the time.
  if (!is_current_approval(task, step, call.string("id"), runtime.task_generation->load(),
                           std::chrono::steady_clock::now())) {
    return failure(kApprovalExpiredMessage);
  }
  TRY(check_session_limits(*runtime.task_generation, task.generation, task.limits));

  TaskDesktop desktop = TRY(TaskDesktop::open(call));
  const Proposal& proposal = step.proposal;
  report_progress(desktop.emit(), task, ProgressPhase::Acting, proposal.summary);
  // The session limits were checked before the desktop was opened; this second check looks at the
  // approved action itself, before it takes effect.
  TRY(check_step_limits(task.limits, proposal.action));
  // Saving text goes straight to the file saver and needs no screen. Other actions are sent as
  // input, together with the capture kept with the step.
  if (const auto* save = std::get_if<actions::Savetext>(&proposal.action)) {
    TRY(save_text_file(desktop.saving(task), task, save->name, save->content));
  } else {
    // Sends a copy, because the proposal is only a const reference into the step and its summary
    // is still needed below.
    TRY(without_kind(desktop.send_input(clone_action(proposal.action), step.capture, task.generation)));
    // Tells the planner that input was sent but its effect is unconfirmed, so the next look at the
    // screen has to decide. It must be added before run_loop takes the task.
    task.history.push_back("User approved and input was sent: " + proposal.summary +
                           ". The next screenshot must verify the result.");
  }
  return run_loop(desktop, std::move(task));
}

}  // namespace dorv
