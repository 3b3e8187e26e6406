import {
  asksProfileChange,
  friendlyError,
  friendlyTaskError,
  isContinueWord,
  isPersian,
  isResumablePause,
  isWebsiteRequest,
  stoppedText,
} from '../rules/index';
import { inLanguage } from '../rules/failure-texts';
import type { MoodChange } from '../state/mood';
import type { DayTask } from '../state/stored-state';
import type { TabId } from '../state/navigation';
import type { Method, ProgressPayload, Proposal, TurnResult } from '../shell/types';
import {
  browserChoices,
  continueCard,
  onlyEngineChoice,
  ownBrowserChoices,
  profileFor,
  progressLine,
  type BrowserCard,
  type BrowserChoice,
  type Engine,
  type OwnProfile,
} from './desktop-rules';
import {
  ASK_BROWSER,
  CONTINUE_REQUEST,
  DESKTOP_CHOICE_NOTICE,
  PHASE_BUBBLES,
  PREVIEW_UNAVAILABLE,
  PROFILE_FALLBACK_REQUEST,
  STARTING,
  SWITCH_ON_BUBBLE,
  SWITCH_ON_NOTICE,
  SWITCH_ON_WITHOUT_KEY,
  USING_OPEN_BROWSER,
  USING_OWN_BROWSER,
  WEBSITE_CHOICE_NOTICE,
} from './desktop-texts';
import { failureText } from '../lib/failure';

// One request's life, from the opening checks of a send to its end, as pure steps: each takes the
// state and an event and gives the next state and what the page must do. The command calls and
// everything else that touches the world happen at the edge (useRequest), which feeds their answers
// back in as events. A desktop task is one kind of request here, not a second machine.

export const PREVIEW_NOTICE =
  'This is the local UI preview. Real tasks and API connections run in the installed Windows app.';
export const NEED_MODEL =
  'I need a model selected for this connection. Pick one on Connections, or turn on automatic routing and I will choose.';
export const NEED_KEY =
  'I need an AI key before I can do that. Paste any key you already have — Gemini, OpenAI, Anthropic, Groq, or another. You can add as many accounts as you want. If you do not have one, tell me the job and I will suggest another way.';
export const HANDOFF_LIMIT =
  'The tool handoff limit was reached. Progress is preserved in chat; no further action was started.';
export const NEEDS_REVIEW = 'This tool needs explicit review in Tools & accounts. No automatic action ran.';
export const MEMORY_NOTICE = 'Edit and save your lasting preferences in Memory. Nothing has been saved automatically.';
export const PROJECT_EXPIRED = 'Approval expired or changed. Ask again.';
export const DESKTOP_CORRECTION = 'Desktop task: ';
export const MAX_HANDOFFS = 4;

// The back-end's sentence for a proposal that changed, worded for a screen capture.
const EXPIRED = /^approval expired or changed/i;

/** Where a request is: nothing yet, asking a model, waiting on the user's approval, the agent at work,
 * held for the user (a question, a browser choice, a resumable pause), stopped or done. */
export type Phase = 'idle' | 'asking' | 'approval' | 'desktop' | 'paused' | 'stopped' | 'finished';

/** A result the handoff loop continues with once nothing is busy. */
export interface PendingReply {
  id: string;
  input: string;
  reply: TurnResult;
}

export interface DesktopState {
  enabled: boolean;
  switching: boolean;
  preview: string | null;
  choice: BrowserChoice | null;
  choiceRequired: boolean;
  waitingRequest: string | null;
  cards: BrowserCard[];
  profile: OwnProfile | null;
  lastRequest: string;
  resumable: string | null;
  pendingChoice: Method | null;
  pendingReply: PendingReply | null;
}

export interface RequestState {
  phase: Phase;
  busy: boolean;
  /** Advanced by every send, approval and stop; a flow that remembers another number drops its answer. */
  requestCounter: number;
  currentRequestId: string | null;
  desktopTaskId: string | null;
  progress: string;
  routeLine: string;
  proposal: Proposal | null;
  persian: boolean;
  /** The task id of the last finished turn; choices and continuations reuse it. */
  lastTurnId: string | null;
  methods: Method[];
  /** Kept for the page's life, per task id. */
  handoffs: Readonly<Record<string, number>>;
  images: Readonly<Record<string, number>>;
  desktop: DesktopState;
  /** The way to help handed to the tools screen, and the one handed to the creation tools. */
  toolRequest: HandedRequest | null;
  creationRequest: HandedRequest | null;
}

/** A way to help handed over to a screen, with an id of its own: each hand-over is a new request. */
export type HandedRequest = Method & { id: string };

/** What a screen that takes a hand-over gets from the shell. */
export interface HandedScreen {
  native: boolean;
  request: HandedRequest | null;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  /** Says the outcome in the conversation and keeps it among the results. */
  onReceipt: (text: string) => void;
}

export const IDLE_DESKTOP: DesktopState = {
  enabled: false,
  switching: false,
  preview: null,
  choice: null,
  choiceRequired: false,
  waitingRequest: null,
  cards: [],
  profile: null,
  lastRequest: '',
  resumable: null,
  pendingChoice: null,
  pendingReply: null,
};

export const IDLE_REQUEST: RequestState = {
  phase: 'idle',
  busy: false,
  requestCounter: 0,
  currentRequestId: null,
  desktopTaskId: null,
  progress: '',
  routeLine: '',
  proposal: null,
  persian: false,
  lastTurnId: null,
  methods: [],
  handoffs: {},
  images: {},
  desktop: IDLE_DESKTOP,
  toolRequest: null,
  creationRequest: null,
};

/** Who started a request: the user, or the day planner's timer, whose request must leave alone
 * what the user is in the middle of (the staged file, the composer's text). */
export type SendSource = 'user' | 'timer';

/** A running flow: the counter it was started under and its task id. */
export interface Flow {
  counter: number;
  taskId: string;
  /** Absent for the user's own requests. */
  source?: SendSource;
}

export interface SendOptions {
  taskId?: string;
  project?: boolean;
  image?: boolean;
  preset?: TurnResult;
  /** A request sent again: the user's words are in the log already. */
  echo?: boolean;
  /** Makes the request a desktop task: "auto" or a model id. */
  desktop?: string;
  /** A timer's request carries no attachment and leaves the composer and the intake as they are. */
  source?: SendSource;
}

/** What a send's opening checks read of the page besides the request itself. */
export interface SendWorld {
  native: boolean;
  panelOpen: boolean;
  connections: number;
  autoRoute: boolean;
  /** A connection is selected and it has a model. */
  connectionChosen: boolean;
  model: string;
  /** A file is being dragged over the panel or read. */
  receiving: boolean;
  /** The id a new request gets when none is given. */
  newTaskId: string;
}

/** The first step a flow runs at the edge. */
export type Step =
  | { kind: 'preset'; result: TurnResult }
  | { kind: 'ask'; text: string; project: boolean }
  | { kind: 'desktop'; text: string }
  | { kind: 'image'; prompt: string; after: Method | null }
  | { kind: 'continue'; proposal: Proposal }
  | { kind: 'approve'; proposal: Proposal };

export type Effect =
  | { kind: 'message'; role: 'user' | 'assistant'; text: string; image?: string; openDock: boolean }
  | { kind: 'bubble'; text: string; ms?: number }
  | ({ kind: 'mood' } & MoodChange)
  | { kind: 'notice'; text: string; open: boolean }
  | { kind: 'tab'; tab: TabId }
  | { kind: 'layout'; panelOpen?: boolean; dockChatOpen?: boolean }
  | { kind: 'clearComposer' }
  | { kind: 'clearCorrection' }
  | { kind: 'engage' }
  | { kind: 'sound'; effect: 'start' | 'notice' | 'tap' }
  | { kind: 'task'; id: string; change: Partial<DayTask>; addStep?: boolean }
  | { kind: 'planTask'; id: string; title: string }
  | { kind: 'cancelActiveTasks' }
  | { kind: 'removeAttachment' }
  | { kind: 'stopAll'; report: boolean }
  | { kind: 'refreshConnections' }
  /** `first`: the request's own first step, which reads the conversation as it was before the request. */
  | { kind: 'run'; flow: Flow; step: Step; requestText: string; first?: boolean }
  | { kind: 'send'; text: string; options: SendOptions }
  | { kind: 'browserCards'; waiting: string | null; announce: boolean }
  | { kind: 'ownEngines' }
  | { kind: 'screenPreview' };

export type Event =
  | { type: 'send'; text: string; options: SendOptions; world: SendWorld }
  | { type: 'answered'; flow: Flow; result: TurnResult; requestText: string }
  | { type: 'failed'; flow: Flow; failure: unknown; requestText: string }
  | { type: 'approve'; correction: string; title: string }
  | { type: 'approvalAnswered'; flow: Flow; proposal: Proposal; title: string; result: TurnResult }
  | { type: 'approvalFailed'; flow: Flow; proposal: Proposal; failure: unknown }
  | { type: 'stop'; fromShortcut: boolean }
  | { type: 'progress'; progress: ProgressPayload }
  | { type: 'route'; taskId: string; line: string }
  | { type: 'busy'; busy: boolean }
  | { type: 'chooseMethod'; method: Method; id: string }
  | { type: 'desktopStarted'; flow: Flow; text: string }
  | { type: 'imageMade'; flow: Flow }
  | { type: 'imageStepStarted'; flow: Flow }
  | { type: 'stepProgress'; flow: Flow; text: string }
  | { type: 'switchStarted' }
  | { type: 'switchAnswered'; enabled: boolean; connections: number }
  | { type: 'switchFailed'; failure: unknown }
  | { type: 'switchEnded' }
  | { type: 'previewAnswered'; image: string | null; failure?: unknown; connections: number }
  | { type: 'dismissPreview' }
  | { type: 'cardsShown'; waiting: string | null; engines: Engine[]; announce: boolean }
  | { type: 'chooseCard'; card: BrowserCard }
  | { type: 'ownEnginesFound'; engines: Engine[] }
  | { type: 'changeProfile' }
  | { type: 'pendingChoiceSent' }
  | { type: 'pendingReplySent' };

export interface Transition {
  state: RequestState;
  effects: Effect[];
  /** For a send: false when it was refused before anything happened. */
  accepted?: boolean;
}

const say = (text: string, image?: string): Effect =>
  image ? { kind: 'message', role: 'assistant', text, image, openDock: true } : { kind: 'message', role: 'assistant', text, openDock: true };

export const isStale = (state: RequestState, flow: Flow) => state.requestCounter !== flow.counter;

const unchanged = (state: RequestState): Transition => ({ state, effects: [] });

/** The end of every flow that is still current: nothing runs any more. */
function settle(state: RequestState, effects: Effect[]): Transition {
  return {
    state: { ...state, currentRequestId: null, routeLine: '', progress: '', busy: false },
    effects: [...effects, { kind: 'bubble', text: '', ms: 0 }, { kind: 'refreshConnections' }],
  };
}

function withDesktop(state: RequestState, change: Partial<DesktopState>): RequestState {
  return { ...state, desktop: { ...state.desktop, ...change } };
}

function send(state: RequestState, text: string, options: SendOptions, world: SendWorld): Transition {
  const echo = options.echo ?? true;
  const fromTimer = options.source === 'timer';
  if (text.trim() === '' || state.busy || world.receiving) return { state, effects: [], accepted: false };
  // "Continue" after a pause the user can resume picks the paused request up again, in its language.
  const resumable = state.desktop.resumable;
  const continued = resumable !== null && isContinueWord(text) ? resumable : null;
  const persian = continued === null ? isPersian(text) : state.persian;
  let next: RequestState = { ...withDesktop(state, { pendingChoice: null }), persian, methods: [] };
  const effects: Effect[] = [];
  if (!world.native) {
    effects.push({ kind: 'notice', text: PREVIEW_NOTICE, open: true });
    if (world.panelOpen) effects.push({ kind: 'tab', tab: 'connections' });
    return { state: next, effects, accepted: true };
  }
  // Without any key there is nothing to ask. With automatic routing the router picks among the keys,
  // so a key that is cooling down or failing is its answer to give, not a reason to stop here.
  if (world.connections === 0 || (!world.autoRoute && (!world.connectionChosen || world.model === ''))) {
    const hasKeys = world.connections > 0;
    if (echo) effects.push({ kind: 'message', role: 'user', text, openDock: false });
    effects.push(
      { kind: 'message', role: 'assistant', text: hasKeys ? NEED_MODEL : NEED_KEY, openDock: false },
      { kind: 'bubble', text: hasKeys ? 'Pick a model.' : 'Paste an AI key.' },
      { kind: 'mood', mood: 'question', pending: 'keep' },
      { kind: 'engage' },
    );
    if (!fromTimer) effects.push({ kind: 'clearComposer' });
    if (world.panelOpen) effects.push({ kind: 'tab', tab: 'connections' });
    return { state: next, effects, accepted: true };
  }
  const isDesktop = options.desktop !== undefined || continued !== null;
  if (continued !== null) next = withDesktop(next, { resumable: null });
  const taskId = options.taskId ?? world.newTaskId;
  const flow: Flow = fromTimer ? { counter: state.requestCounter + 1, taskId, source: 'timer' } : { counter: state.requestCounter + 1, taskId };
  const fresh = !options.preset || next.handoffs[taskId] === undefined;
  next = {
    ...next,
    requestCounter: flow.counter,
    currentRequestId: taskId,
    routeLine: '',
    desktopTaskId: isDesktop ? taskId : null,
    progress: isDesktop ? STARTING : '',
    handoffs: fresh ? { ...next.handoffs, [taskId]: 0 } : next.handoffs,
    images: fresh ? { ...next.images, [taskId]: 0 } : next.images,
  };
  if (isDesktop) effects.push({ kind: 'layout', panelOpen: false, dockChatOpen: true }, { kind: 'sound', effect: 'start' });
  effects.push({ kind: 'notice', text: '', open: false });
  if (!fromTimer) effects.push({ kind: 'clearComposer' });
  if (echo && !options.preset) {
    effects.push({ kind: 'message', role: 'user', text, openDock: false });
    if (asksProfileChange(text)) next = withDesktop(next, { choiceRequired: true });
    if (next.desktop.choiceRequired) {
      // The browser is asked first; nothing is sent and nothing becomes busy.
      next = { ...withDesktop(next, { choice: null, profile: null }), phase: 'paused', currentRequestId: null, desktopTaskId: null, progress: '' };
      effects.push({ kind: 'browserCards', waiting: text, announce: true });
      return { state: next, effects, accepted: true };
    }
  }
  next = { ...next, phase: isDesktop ? 'desktop' : 'asking', busy: true, proposal: null };
  effects.push(
    { kind: 'bubble', text: isDesktop ? 'Looking at your screen…' : 'Thinking…', ms: 0 },
    { kind: 'mood', mood: 'thinking' },
    { kind: 'planTask', id: taskId, title: text },
  );
  const step: Step = options.preset
    ? { kind: 'preset', result: options.preset }
    : isDesktop
      ? { kind: 'desktop', text: continued ?? text }
      : options.image
        ? { kind: 'image', prompt: text, after: null }
        : { kind: 'ask', text, project: options.project ?? isWebsiteRequest(text) };
  effects.push({ kind: 'run', flow, step, requestText: text, first: true });
  return { state: next, effects, accepted: true };
}

function failed(state: RequestState, flow: Flow, failure: unknown, requestText: string): Transition {
  if (isStale(state, flow)) return unchanged(state);
  let next: RequestState = { ...state, desktopTaskId: null, progress: '' };
  const effects: Effect[] = [{ kind: 'notice', text: '', open: false }];
  if (isResumablePause(failure)) {
    next = {
      ...withDesktop(next, { resumable: state.desktop.lastRequest || requestText, cards: [continueCard(state.persian)] }),
      phase: 'paused',
    };
    effects.push({ kind: 'task', id: flow.taskId, change: { status: 'waiting' } });
  } else {
    next = { ...next, phase: 'finished' };
    effects.push({ kind: 'task', id: flow.taskId, change: { status: 'failed' } });
  }
  effects.push(say(friendlyTaskError(failure, state.persian)), { kind: 'bubble', text: '', ms: 0 }, { kind: 'mood', mood: 'question' });
  return settle(next, effects);
}

function answered(state: RequestState, flow: Flow, result: TurnResult, requestText: string): Transition {
  if (isStale(state, flow)) return unchanged(state);
  const next = result.workflow?.next;
  if (next) {
    // One more step of a chained task, up to the limit.
    const count = (state.handoffs[flow.taskId] ?? 0) + 1;
    const counted = { ...state, handoffs: { ...state.handoffs, [flow.taskId]: count } };
    if (count > MAX_HANDOFFS) return failed(counted, flow, HANDOFF_LIMIT, requestText);
    const shown = [say(result.text, result.image)];
    if (next.tool !== 'image' && next.tool !== 'desktop') {
      const refused = failed(counted, flow, NEEDS_REVIEW, requestText);
      return { ...refused, effects: [...shown, ...refused.effects] };
    }
    const step: Step =
      next.tool === 'image'
        ? { kind: 'image', prompt: next.prompt, after: result.workflow?.after ?? null }
        : { kind: 'desktop', text: next.prompt };
    return { state: counted, effects: [...shown, { kind: 'run', flow, step, requestText }] };
  }
  const effects: Effect[] = flow.source === 'timer' ? [] : [{ kind: 'removeAttachment' }];
  effects.push(say(result.text, result.image));
  let done: RequestState = { ...state, lastTurnId: flow.taskId, methods: result.workflow?.choices ?? [] };
  if (result.proposal) {
    done = { ...done, proposal: result.proposal, phase: 'approval' };
    effects.push(
      { kind: 'task', id: flow.taskId, change: { status: 'waiting' } },
      { kind: 'mood', mood: 'approval' },
      { kind: 'sound', effect: 'notice' },
    );
    return settle(done, effects);
  }
  const held = result.kind === 'blocked' || done.methods.length > 0;
  effects.push(
    { kind: 'task', id: flow.taskId, change: { status: held ? 'paused' : 'completed', output: result.text } },
    { kind: 'mood', mood: result.kind === 'blocked' ? 'question' : 'success', returnToIdle: true },
  );
  if (done.desktopTaskId === flow.taskId) done = { ...done, desktopTaskId: null, progress: '' };
  return settle({ ...done, phase: held ? 'paused' : 'finished' }, effects);
}

function approve(state: RequestState, correction: string, title: string): Transition {
  const proposal = state.proposal;
  if (!proposal || state.busy) return unchanged(state);
  const onDesktop = state.desktopTaskId === proposal.taskId;
  if (correction.trim() !== '') {
    // A correction stops what waits and asks again under the same task.
    const text = `${onDesktop ? DESKTOP_CORRECTION : ''}${title}\nCorrection: ${correction}`;
    return {
      state: { ...state, desktopTaskId: null, proposal: null },
      effects: [
        { kind: 'stopAll', report: false },
        { kind: 'clearCorrection' },
        { kind: 'send', text, options: { taskId: proposal.taskId } },
      ],
    };
  }
  const flow: Flow = { counter: state.requestCounter + 1, taskId: proposal.taskId };
  const next: RequestState = {
    ...state,
    requestCounter: flow.counter,
    currentRequestId: proposal.taskId,
    busy: true,
    phase: onDesktop ? 'desktop' : 'asking',
    proposal: onDesktop ? null : proposal,
  };
  const step: Step = onDesktop ? { kind: 'continue', proposal } : { kind: 'approve', proposal };
  return { state: next, effects: [{ kind: 'mood', mood: 'working' }, { kind: 'run', flow, step, requestText: title }] };
}

function approvalAnswered(state: RequestState, flow: Flow, proposal: Proposal, title: string, result: TurnResult): Transition {
  if (isStale(state, flow)) return unchanged(state);
  if (state.desktopTaskId !== proposal.taskId) {
    // An approved project was written: one action done, the rest is the user's next request.
    return settle({ ...state, proposal: null, phase: 'paused' }, [
      say(result.text),
      { kind: 'task', id: proposal.taskId, change: { status: 'paused' }, addStep: true },
      { kind: 'mood', mood: 'paused' },
    ]);
  }
  const next = result.workflow?.next;
  if (next) {
    // The handoff loop goes on once this flow has ended.
    const pendingReply: PendingReply = { id: proposal.taskId, input: title || next.prompt, reply: result };
    return settle({ ...withDesktop(state, { pendingReply }), desktopTaskId: null }, []);
  }
  const effects: Effect[] = [say(result.text, result.image)];
  if (result.proposal) {
    effects.push({ kind: 'mood', mood: 'approval' });
    return settle({ ...state, proposal: result.proposal, phase: 'approval' }, effects);
  }
  const done = result.kind === 'done';
  effects.push(
    { kind: 'task', id: proposal.taskId, change: { status: done ? 'completed' : 'paused', output: result.text } },
    { kind: 'mood', mood: done ? 'success' : 'question', returnToIdle: true },
  );
  return settle({ ...state, desktopTaskId: null, progress: '', phase: done ? 'finished' : 'paused' }, effects);
}

function approvalFailed(state: RequestState, flow: Flow, proposal: Proposal, failure: unknown): Transition {
  if (isStale(state, flow)) return unchanged(state);
  const onDesktop = state.desktopTaskId === proposal.taskId;
  const expired = !onDesktop && EXPIRED.test(failureText(failure));
  return settle({ ...state, desktopTaskId: null, progress: '', proposal: null, phase: 'finished' }, [
    { kind: 'notice', text: '', open: false },
    { kind: 'task', id: proposal.taskId, change: { status: 'failed' } },
    say(expired ? PROJECT_EXPIRED : friendlyTaskError(failure, state.persian)),
    { kind: 'bubble', text: '', ms: 0 },
    { kind: 'mood', mood: 'question' },
  ]);
}

/** Stopping, on the page's side: the same for every Stop control and for the back-end's stop event. */
function stop(state: RequestState, fromShortcut: boolean): Transition {
  const wasCurrent = state.currentRequestId !== null || state.desktopTaskId !== null;
  const effects: Effect[] = [];
  if (wasCurrent) effects.push(say(stoppedText(state.persian)));
  effects.push(
    { kind: 'cancelActiveTasks' },
    // Whatever the bubble said about the work is over with it.
    { kind: 'bubble', text: '', ms: 0 },
    // The back-end's stop event only reports; a pending return to idle stays.
    fromShortcut ? { kind: 'mood', mood: 'stopped', pending: 'keep' } : { kind: 'mood', mood: 'stopped' },
  );
  if (!fromShortcut) effects.push({ kind: 'stopAll', report: true });
  const next: RequestState = {
    ...withDesktop(state, { pendingReply: null, pendingChoice: null }),
    phase: 'stopped',
    busy: false,
    requestCounter: state.requestCounter + 1,
    currentRequestId: null,
    desktopTaskId: null,
    progress: '',
    proposal: null,
    methods: [],
  };
  return { state: next, effects };
}

function progress(state: RequestState, payload: ProgressPayload): Transition {
  if (payload.taskId !== state.desktopTaskId) return unchanged(state);
  const effects: Effect[] = [];
  const bubble = PHASE_BUBBLES[payload.phase];
  if (bubble) effects.push({ kind: 'bubble', text: bubble, ms: 0 });
  if (payload.phase === 'acting') effects.push({ kind: 'sound', effect: 'tap' });
  effects.push(
    { kind: 'task', id: payload.taskId, change: { steps: payload.step, status: payload.phase === 'approval' ? 'waiting' : 'running' } },
    { kind: 'mood', mood: payload.phase === 'acting' ? 'working' : payload.phase === 'approval' ? 'approval' : 'thinking', pending: 'keep' },
  );
  return { state: { ...state, progress: progressLine(payload, state.persian) }, effects };
}

function chooseMethod(state: RequestState, method: Method, id: string): Transition {
  if (state.busy || state.desktop.switching) return unchanged(state);
  const next = { ...state, methods: [] };
  const taskId = state.lastTurnId ?? undefined;
  switch (method.tool) {
    case 'image':
      return { state: next, effects: [{ kind: 'send', text: method.prompt, options: { taskId, image: true } }] };
    case 'project':
      return { state: next, effects: [{ kind: 'send', text: method.prompt, options: { taskId, project: true } }] };
    case 'desktop':
    case 'browser':
    case 'oauth':
      if (state.desktop.enabled) {
        return { state: next, effects: [{ kind: 'send', text: method.prompt, options: { taskId, desktop: 'auto' } }] };
      }
      return {
        state: withDesktop(next, { pendingChoice: method }),
        effects: [{ kind: 'notice', text: method.tool === 'desktop' ? DESKTOP_CHOICE_NOTICE : WEBSITE_CHOICE_NOTICE, open: true }],
      };
    case 'memory':
      return {
        state: next,
        effects: [{ kind: 'layout', panelOpen: true }, { kind: 'tab', tab: 'settings' }, { kind: 'notice', text: MEMORY_NOTICE, open: true }],
      };
    case 'powershell':
    case 'cursor':
    case 'github':
      return {
        state: { ...next, toolRequest: { ...method, id } },
        effects: [{ kind: 'layout', panelOpen: true }, { kind: 'tab', tab: 'tools' }],
      };
    default:
      return {
        state: { ...next, creationRequest: { ...method, id } },
        effects: [{ kind: 'layout', panelOpen: true }, { kind: 'tab', tab: 'results' }],
      };
  }
}

function applyChoice(state: RequestState, choice: BrowserChoice): Transition {
  const waiting = state.desktop.waitingRequest;
  const next = withDesktop(state, { choice, choiceRequired: false, profile: profileFor(choice), waitingRequest: null, cards: [] });
  const effects: Effect[] = [{ kind: 'bubble', text: inLanguage(choice === 'mine' ? USING_OPEN_BROWSER : USING_OWN_BROWSER, state.persian) }];
  if (waiting === null) return { state: next, effects };
  effects.push({ kind: 'send', text: waiting, options: { taskId: state.lastTurnId ?? undefined, desktop: 'auto', echo: false } });
  return { state: withDesktop(next, { lastRequest: waiting }), effects };
}

function chooseCard(state: RequestState, card: BrowserCard): Transition {
  if (state.busy || state.desktop.switching) return unchanged(state);
  switch (card.id) {
    case 'continue': {
      const resumable = state.desktop.resumable;
      if (resumable === null) return unchanged(state);
      const options: SendOptions = { taskId: state.lastTurnId ?? undefined, desktop: 'auto', echo: false };
      return {
        state: withDesktop(state, { cards: [], lastRequest: resumable }),
        effects: [{ kind: 'send', text: inLanguage(CONTINUE_REQUEST, state.persian), options }],
      };
    }
    case 'dorv':
      return { state, effects: [{ kind: 'ownEngines' }] };
    default:
      return applyChoice(state, card.id);
  }
}

function desktopStarted(state: RequestState, flow: Flow, text: string): Transition {
  if (isStale(state, flow)) return unchanged(state);
  const reset = state.desktop.choiceRequired || asksProfileChange(text);
  const choice = reset ? null : state.desktop.choice;
  const next = withDesktop(
    { ...state, desktopTaskId: flow.taskId, progress: STARTING, phase: 'desktop' },
    { choice, profile: reset ? null : profileFor(choice), lastRequest: text },
  );
  return { state: next, effects: [{ kind: 'layout', panelOpen: false, dockChatOpen: true }, { kind: 'sound', effect: 'start' }] };
}

function switchAnswered(state: RequestState, enabled: boolean, connections: number): Transition {
  const next = withDesktop(state, { enabled });
  if (!enabled) {
    const stopped = stop(withDesktop(next, { preview: null, pendingChoice: null }), false);
    return { state: stopped.state, effects: [{ kind: 'bubble', text: '', ms: 0 }, ...stopped.effects] };
  }
  const effects: Effect[] = [{ kind: 'mood', mood: 'excited', returnToIdle: true }];
  if (connections === 0) effects.push({ kind: 'tab', tab: 'connections' });
  effects.push({ kind: 'screenPreview' });
  return { state: next, effects };
}

export function transition(state: RequestState, event: Event): Transition {
  switch (event.type) {
    case 'send':
      return send(state, event.text, event.options, event.world);
    case 'answered':
      return answered(state, event.flow, event.result, event.requestText);
    case 'failed':
      return failed(state, event.flow, event.failure, event.requestText);
    case 'approve':
      return approve(state, event.correction, event.title);
    case 'approvalAnswered':
      return approvalAnswered(state, event.flow, event.proposal, event.title, event.result);
    case 'approvalFailed':
      return approvalFailed(state, event.flow, event.proposal, event.failure);
    case 'stop':
      return stop(state, event.fromShortcut);
    case 'progress':
      return progress(state, event.progress);
    case 'route':
      return event.taskId === state.currentRequestId ? { state: { ...state, routeLine: event.line }, effects: [] } : unchanged(state);
    case 'busy':
      return { state: { ...state, busy: event.busy }, effects: [] };
    case 'chooseMethod':
      return chooseMethod(state, event.method, event.id);
    case 'desktopStarted':
      return desktopStarted(state, event.flow, event.text);
    case 'imageStepStarted':
      return isStale(state, event.flow) ? unchanged(state) : { state: { ...state, desktopTaskId: null }, effects: [] };
    case 'imageMade':
      return { state: { ...state, images: { ...state.images, [event.flow.taskId]: (state.images[event.flow.taskId] ?? 0) + 1 } }, effects: [] };
    case 'stepProgress':
      return isStale(state, event.flow) ? unchanged(state) : { state: { ...state, progress: event.text }, effects: [] };
    case 'switchStarted':
      return state.desktop.switching ? unchanged(state) : { state: withDesktop(state, { switching: true }), effects: [] };
    case 'switchAnswered':
      return switchAnswered(state, event.enabled, event.connections);
    case 'switchFailed':
      return { state, effects: [say(friendlyError(event.failure, state.persian))] };
    case 'switchEnded':
      return { state: withDesktop(state, { switching: false }), effects: [] };
    case 'previewAnswered': {
      const effects: Effect[] = [];
      if (event.image === null) effects.push(say(`${PREVIEW_UNAVAILABLE}${failureText(event.failure)}`));
      effects.push(
        { kind: 'bubble', text: event.connections > 0 ? SWITCH_ON_BUBBLE : SWITCH_ON_WITHOUT_KEY },
        { kind: 'notice', text: SWITCH_ON_NOTICE, open: true },
      );
      return { state: withDesktop(state, { preview: event.image }), effects };
    }
    case 'dismissPreview':
      return { state: withDesktop(state, { preview: null }), effects: [] };
    case 'cardsShown': {
      const next = withDesktop(state, { waitingRequest: event.waiting, cards: browserChoices(state.persian, event.engines) });
      const effects: Effect[] = [{ kind: 'layout', dockChatOpen: true }];
      if (event.announce) effects.push(say(inLanguage(ASK_BROWSER, state.persian)));
      return { state: next, effects };
    }
    case 'chooseCard':
      return chooseCard(state, event.card);
    case 'ownEnginesFound':
      return event.engines.length > 1
        ? { state: withDesktop(state, { cards: ownBrowserChoices(state.persian, event.engines) }), effects: [] }
        : applyChoice(state, onlyEngineChoice(event.engines));
    case 'changeProfile': {
      const waiting = state.desktop.waitingRequest ?? (state.desktop.lastRequest || PROFILE_FALLBACK_REQUEST);
      return {
        state: withDesktop(state, { choiceRequired: true, choice: null, profile: null }),
        effects: [{ kind: 'browserCards', waiting, announce: false }],
      };
    }
    case 'pendingChoiceSent': {
      const method = state.desktop.pendingChoice;
      if (!method) return unchanged(state);
      const options: SendOptions = { taskId: state.lastTurnId ?? undefined, desktop: 'auto' };
      return { state: withDesktop(state, { pendingChoice: null }), effects: [{ kind: 'send', text: method.prompt, options }] };
    }
    case 'pendingReplySent': {
      const pending = state.desktop.pendingReply;
      if (!pending) return unchanged(state);
      const options: SendOptions = { taskId: pending.id, preset: pending.reply };
      return { state: withDesktop(state, { pendingReply: null }), effects: [{ kind: 'send', text: pending.input, options }] };
    }
  }
}

/** The route line for a `dorv-route` event of the current request. */
export function routeLine(route: { provider: string; ordinal: number; model: string; attempt: number }): string {
  return `${route.provider} · #${route.ordinal} · ${route.model} · ${route.attempt}/6`;
}
