import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch } from 'react';
import { failureText } from '../lib/failure';
import { needsBrowser } from '../rules/index';
import { inLanguage } from '../rules/failure-texts';
import {
  approveAction,
  ask,
  browserEngines,
  continueDesktop,
  desktopOptions,
  desktopPreview,
  routingPreview,
  setDesktopEnabled,
  startDesktop,
  stopAll,
  type DesktopRequest,
} from '../shell/commands';
import { isNative } from '../shell/core';
import type { Attachment, Method, Policy, ProgressPayload, Slot, TurnResult } from '../shell/types';
import type { ChatEvent } from '../state/chat-log';
import type { ConnectionSource } from '../state/connection-list';
import { resultAdded, type DayEvent, type NewReceipt } from '../state/day-records';
import { changeMood, type SetMood } from '../state/mood';
import type { TabId } from '../state/navigation';
import { newId, receiptTitle, type ChatMessage, type DayTask } from '../state/stored-state';
import { desktopContext, desktopGoal, desktopRequestText, profileFor, visionModel, type BrowserCard, type BrowserChoice, type Engine } from './desktop-rules';
import { ASK_BROWSER, CONTROL_OFF, NO_VISION_MODEL, NO_VISION_ROUTE, REMOVE_ATTACHMENT, verifiedImage } from './desktop-texts';
import { askHistory, resumeCandidate, selectedConnection, startingModel } from './history';
import { runImageStep, STOPPED } from './image-step';
import {
  IDLE_REQUEST,
  isStale,
  transition,
  type Effect,
  type Event,
  type Flow,
  type RequestState,
  type SendOptions,
  type Step,
} from './machine';

// The request machine's edge: it keeps the machine's state, feeds it events, and does what the
// machine asks: the command calls, the messages, the bubble, the layout. Everything that starts a
// request (the composer, a way to help, a browser card, a due task, a tool's hand-over) goes through
// `send` here.

export const STOP_FAILED = 'Stop could not reach the native worker. Close Dorv if control continues.';

/** The attachment of the next request, as the file intake holds it. */
export interface AttachmentSource {
  attachment: Attachment | null;
  phase: 'idle' | 'hover' | 'receiving' | 'accepted';
  remove: () => void;
}

/** A file is being dragged over the window or read: nothing may start until it has arrived. */
export const fileArriving = (phase: AttachmentSource['phase']): boolean => phase === 'hover' || phase === 'receiving';

/** The shell's speech bubble, mood, notice and the welcome's "engaged" mark. */
export interface Notices {
  showNotice: (text: string) => void;
  setNotice: (text: string) => void;
  showBubble: (text: string, ms?: number) => void;
  setMood: SetMood;
  /** The user has done something the welcome should not talk over. */
  engage: () => void;
}

/** The layout's flags and the tab, as the request changes them. */
export interface LayoutControl {
  panelOpen: boolean;
  setPanelOpen: (open: boolean) => void;
  setDockChatOpen: (open: boolean) => void;
  selectTab: (tab: TabId) => void;
}

/** The conversation and the day's records as a request reads them, and where it tells what it did to them. */
export interface RequestRecords {
  messages: ChatMessage[];
  tasks: DayTask[];
  tellChat: Dispatch<ChatEvent>;
  tellDay: Dispatch<DayEvent>;
}

export interface RequestWorld {
  layout: LayoutControl;
  notices: Notices;
  connections: ConnectionSource;
  policy: Policy;
  records: RequestRecords;
  intake: AttachmentSource;
  play: (effect: 'start' | 'notice' | 'tap') => void;
  /** The earlier conversations, as context; empty until they are loaded. */
  earlier: string;
}

/** The machine's state and its one way in, kept apart so the shell can read the busy flag early. */
export interface RequestStore {
  state: RequestState;
  now: () => RequestState;
  dispatch: (event: Event) => ReturnType<typeof transition>;
  /** Where the effects of a step go; set by the edge. */
  perform: { current: (effect: Effect) => void };
}

export function useRequestStore(): RequestStore {
  const [state, setState] = useState(IDLE_REQUEST);
  const latest = useRef(state);
  const perform = useRef<(effect: Effect) => void>(() => {});
  const dispatch = useCallback((event: Event) => {
    const step = transition(latest.current, event);
    latest.current = step.state;
    setState(step.state);
    for (const effect of step.effects) perform.current(effect);
    return step;
  }, []);
  const now = useCallback(() => latest.current, []);
  return { state, now, dispatch, perform };
}

export interface Requests {
  state: RequestState;
  composer: string;
  setComposer: (text: string) => void;
  /** Starts a request; false when it was refused before anything happened. */
  send: (text: string, options?: SendOptions) => boolean;
  /** The stop procedure of every Stop control. */
  stop: () => void;
  /** The back-end's stop event: the page's side of stopping, without asking the back-end again. */
  stopped: () => void;
  chooseMethod: (method: Method) => void;
  /** A screen's outcome: the assistant says it in the conversation and it is kept among the results under `title`. */
  addReceipt: (text: string, title: string) => void;
  correction: string;
  setCorrection: (text: string) => void;
  approve: () => void;
  autoRoute: boolean;
  setAutoRoute: (on: boolean) => void;
  connection: Slot | null;
  chooseConnection: (id: string) => void;
  model: string;
  chooseModel: (model: string) => void;
  /** Called by the keys screen once a key is connected and the connection list holds it. */
  keyConnected: () => void;
  progress: (payload: ProgressPayload) => void;
  route: (taskId: string, line: string) => void;
  setBusy: (busy: boolean) => void;
  desktop: {
    toggle: () => void;
    dismissPreview: () => void;
    chooseCard: (card: BrowserCard) => void;
    changeProfile: () => void;
  };
}

async function installedEngines(): Promise<Engine[]> {
  try {
    const engines = await browserEngines();
    return Array.isArray(engines) ? engines.filter((engine) => engine === 'edge' || engine === 'chrome') : [];
  } catch {
    return [];
  }
}

function browserArguments(choice: BrowserChoice | null): Pick<DesktopRequest, 'browser' | 'profileId'> {
  if (choice === 'mine') return { browser: 'mine' };
  const profile = profileFor(choice);
  return profile ? { browser: profile.browser, profileId: profile.id } : {};
}

export const DESKTOP_TO_CONTINUE = 'Turn on Desktop control to continue the remaining task.';

/** A picture made for a task whose rest needs the desktop: it waits, offering that rest as the one choice. */
export function waitingForDesktop(image: TurnResult, after: Method): TurnResult {
  const prompt = `${after.prompt}\nAlready generated file: ${image.filePath ?? ''}. Use this file; do not generate it again.`;
  return {
    ...image,
    kind: 'blocked',
    text: `${image.text}\n${DESKTOP_TO_CONTINUE}`,
    workflow: { choices: [{ ...after, prompt }], next: null, after: null },
  };
}

export function useRequest(store: RequestStore, world: RequestWorld): Requests {
  const { dispatch, now } = store;
  const [composer, setComposer] = useState('');
  const [correction, setCorrection] = useState('');
  const [autoRoute, setAutoRoute] = useState(true);
  const [chosenConnection, setChosenConnection] = useState<string | null>(null);
  const [model, setModel] = useState('');
  const [resumeRequest, setResumeRequest] = useState<string | null>(null);

  const live = useRef(world);
  live.current = world;

  const connections = world.connections.list;
  const connection = selectedConnection(connections, chosenConnection);
  const connectionId = connection?.id ?? null;
  const modelsKey = connection?.models.join('\n') ?? '';
  useEffect(() => {
    setModel(startingModel(live.current.connections.list.find((slot) => slot.id === connectionId) ?? null));
  }, [connectionId, modelsKey]);
  const selection = useRef({ connection, model, autoRoute });
  selection.current = { connection, model, autoRoute };

  // The conversation as it was before the latest send's own words joined it: its history.
  const sendHistory = useRef<readonly ChatMessage[]>([]);
  const send = useCallback(
    (text: string, options: SendOptions = {}): boolean => {
      const w = live.current;
      const { connection: chosen, model: chosenModel, autoRoute: auto } = selection.current;
      sendHistory.current = w.records.messages;
      const step = dispatch({
        type: 'send',
        text,
        options,
        world: {
          native: isNative,
          panelOpen: w.layout.panelOpen,
          connections: w.connections.list.length,
          autoRoute: auto,
          connectionChosen: chosen !== null,
          model: chosenModel,
          receiving: fileArriving(w.intake.phase),
          newTaskId: newId(),
        },
      });
      return step.accepted ?? false;
    },
    [dispatch],
  );

  const addResult = (receipt: NewReceipt) => live.current.records.tellDay(resultAdded(receipt, Date.now()));

  /** The desktop step of a flow: checks, the model, the browser, then the agent starts. */
  const desktopStep = async (flow: Flow, text: string, messages: readonly ChatMessage[]): Promise<TurnResult> => {
    if (!now().desktop.enabled) throw CONTROL_OFF;
    if (flow.source !== 'timer' && live.current.intake.attachment) throw REMOVE_ATTACHMENT;
    const { connection: chosen, model: chosenModel, autoRoute: auto } = selection.current;
    let target: { connectionId: string; model: string };
    if (auto) {
      const candidates = await routingPreview(text, true, false);
      if (!Array.isArray(candidates) || candidates.length === 0) throw NO_VISION_ROUTE;
      target = { connectionId: candidates[0].slotId, model: 'auto' };
    } else {
      const id = chosen?.id ?? '';
      const refreshed = id ? await desktopOptions(id) : null;
      const vision = visionModel(refreshed?.visionModels ?? [], chosenModel);
      if (vision === '') throw NO_VISION_MODEL;
      target = { connectionId: id, model: vision };
    }
    if (isStale(now(), flow)) throw STOPPED;
    dispatch({ type: 'desktopStarted', flow, text });
    const persian = now().persian;
    if (needsBrowser(text) && now().desktop.choice === null) {
      dispatch({ type: 'cardsShown', waiting: text, engines: await installedEngines(), announce: false });
      return { workflow: null, kind: 'blocked', text: inLanguage(ASK_BROWSER, persian), proposal: null };
    }
    const choice = now().desktop.choice;
    return startDesktop({
      taskId: flow.taskId,
      text: desktopRequestText(desktopGoal(text, choice), desktopContext(live.current.earlier, messages)),
      connectionId: target.connectionId,
      model: target.model,
      autoRoute: auto,
      ...browserArguments(choice),
    });
  };

  const imageStep = (flow: Flow, prompt: string, requestText: string): Promise<TurnResult> => {
    dispatch({ type: 'imageStepStarted', flow });
    return runImageStep({
      taskId: flow.taskId,
      prompt,
      connections: live.current.connections.list,
      mode: live.current.policy.mode,
      alreadyGenerated: (now().images[flow.taskId] ?? 0) > 0,
      isStale: () => isStale(now(), flow),
      progress: (text) => dispatch({ type: 'stepProgress', flow, text }),
      generated: (image) => {
        dispatch({ type: 'imageMade', flow });
        addResult({
          taskId: flow.taskId,
          title: receiptTitle(requestText),
          summary: 'Image generated and saved.',
          path: image.path,
          image: image.dataUrl,
        });
      },
    });
  };

  /** A picture, then, when the task goes on on the desktop, the desktop step with that picture. */
  const imageThenDesktop = async (flow: Flow, prompt: string, after: Method | null, requestText: string) => {
    const image = await imageStep(flow, prompt, requestText);
    if (!after) return image;
    if (!now().desktop.enabled) return waitingForDesktop(image, after);
    say(image.text, image.image);
    return desktopStep(flow, `${after.prompt}\n${verifiedImage(image.filePath ?? '')}`, live.current.records.messages);
  };

  const say = (text: string, image?: string) => perform({ kind: 'message', role: 'assistant', text, image, openDock: true });

  const run = (flow: Flow, step: Step, requestText: string, first: boolean) => {
    const w = live.current;
    if (step.kind === 'continue' || step.kind === 'approve') {
      const { proposal } = step;
      const title = requestText;
      const call: Promise<TurnResult> =
        step.kind === 'continue'
          ? continueDesktop(proposal.id)
          : approveAction(proposal).then((sentence) => ({ workflow: null, kind: 'answer', text: failureText(sentence), proposal: null }));
      call.then(
        (result) => dispatch({ type: 'approvalAnswered', flow, proposal, title, result }),
        (failure) => dispatch({ type: 'approvalFailed', flow, proposal, failure }),
      );
      return;
    }
    let call: Promise<TurnResult>;
    switch (step.kind) {
      case 'preset':
        call = Promise.resolve(step.result);
        break;
      case 'desktop':
        call = desktopStep(flow, step.text, first ? sendHistory.current : w.records.messages);
        break;
      case 'image':
        call = imageThenDesktop(flow, step.prompt, step.after, requestText);
        break;
      case 'ask': {
        const { connection: chosen, model: chosenModel, autoRoute: auto } = selection.current;
        call = ask({
          taskId: flow.taskId,
          text: step.text,
          connectionId: chosen?.id ?? '',
          model: chosenModel,
          attachment: flow.source === 'timer' ? null : w.intake.attachment,
          history: askHistory(sendHistory.current, w.earlier),
          project: step.project,
          autoRoute: auto,
        });
      }
    }
    call.then(
      (result) => dispatch({ type: 'answered', flow, result, requestText }),
      (failure) => dispatch({ type: 'failed', flow, failure, requestText }),
    );
  };

  const perform = (effect: Effect) => {
    const w = live.current;
    switch (effect.kind) {
      case 'message': {
        const { role, text, image } = effect;
        const message: ChatMessage = image ? { id: newId(), role, text, image } : { id: newId(), role, text };
        w.records.tellChat({ type: 'added', message });
        if (effect.openDock) w.layout.setDockChatOpen(true);
        return;
      }
      case 'bubble':
        return w.notices.showBubble(effect.text, effect.ms);
      case 'mood':
        return changeMood(w.notices.setMood, effect);
      case 'notice':
        return effect.open ? w.notices.showNotice(effect.text) : w.notices.setNotice(effect.text);
      case 'tab':
        return w.layout.selectTab(effect.tab);
      case 'layout':
        if (effect.panelOpen !== undefined) w.layout.setPanelOpen(effect.panelOpen);
        if (effect.dockChatOpen !== undefined) w.layout.setDockChatOpen(effect.dockChatOpen);
        return;
      case 'clearComposer':
        return setComposer('');
      case 'clearCorrection':
        return setCorrection('');
      case 'engage':
        return w.notices.engage();
      case 'sound':
        return w.play(effect.effect);
      case 'task':
        return w.records.tellDay({ type: 'updated', id: effect.id, change: effect.change, addStep: effect.addStep });
      case 'planTask':
        return w.records.tellDay({ type: 'planned', id: effect.id, title: effect.title, at: Date.now() });
      case 'cancelActiveTasks':
        return w.records.tellDay({ type: 'stopped' });
      case 'removeAttachment':
        return w.intake.remove();
      case 'stopAll':
        stopAll().catch(() => effect.report && live.current.notices.showNotice(STOP_FAILED));
        return;
      case 'refreshConnections':
        w.connections.refresh().catch(() => {
          // The list shown stays as it was.
        });
        return;
      case 'run':
        return run(effect.flow, effect.step, effect.requestText, effect.first ?? false);
      case 'send':
        send(effect.text, effect.options);
        return;
      case 'browserCards': {
        const { waiting, announce } = effect;
        void installedEngines().then((engines) => dispatch({ type: 'cardsShown', waiting, engines, announce }));
        return;
      }
      case 'ownEngines':
        void installedEngines().then((engines) => dispatch({ type: 'ownEnginesFound', engines }));
        return;
      case 'screenPreview': {
        const connections = w.connections.list.length;
        desktopPreview().then(
          (image) => dispatch({ type: 'previewAnswered', image, connections }),
          (failure) => dispatch({ type: 'previewAnswered', image: null, failure, connections }),
        );
        return;
      }
    }
  };
  store.perform.current = perform;

  const stop = useCallback(() => void dispatch({ type: 'stop', fromShortcut: false }), [dispatch]);
  const stopped = useCallback(() => void dispatch({ type: 'stop', fromShortcut: true }), [dispatch]);

  const toggle = useCallback(() => {
    if (now().desktop.switching) return;
    dispatch({ type: 'switchStarted' });
    setDesktopEnabled(!now().desktop.enabled)
      .then(
        (answer) => void dispatch({ type: 'switchAnswered', enabled: answer === true, connections: live.current.connections.list.length }),
        (failure) => void dispatch({ type: 'switchFailed', failure }),
      )
      .finally(() => dispatch({ type: 'switchEnded' }));
  }, [dispatch, now]);

  const approve = useCallback(() => {
    const proposal = now().proposal;
    const title = live.current.records.tasks.find((task) => task.id === proposal?.taskId)?.title ?? '';
    dispatch({ type: 'approve', correction, title });
  }, [correction, dispatch, now]);

  const keyConnected = useCallback(() => {
    live.current.notices.engage();
    const candidate = resumeCandidate(live.current.records.messages);
    if (candidate !== null) setResumeRequest(candidate);
  }, []);

  const { busy, desktop } = store.state;
  // A request refused for want of a key goes again once there is one. It is let go only when its
  // send got past the opening checks, and it is never echoed a second time.
  useEffect(() => {
    if (resumeRequest === null || connections.length === 0 || busy) return;
    if (send(resumeRequest, { echo: false })) setResumeRequest(null);
  }, [resumeRequest, connections.length, busy, world.intake.phase, send]);

  // A way to help that waited for desktop control goes as soon as control is on and nothing runs.
  useEffect(() => {
    if (desktop.pendingChoice && desktop.enabled && !busy && !desktop.switching) dispatch({ type: 'pendingChoiceSent' });
  }, [desktop.pendingChoice, desktop.enabled, desktop.switching, busy, dispatch]);

  // A handoff that came with an approved step continues once the approval's own flow has ended.
  useEffect(() => {
    if (desktop.pendingReply && !busy && !desktop.switching) dispatch({ type: 'pendingReplySent' });
  }, [desktop.pendingReply, desktop.switching, busy, dispatch]);

  const chooseMethod = useCallback((method: Method) => void dispatch({ type: 'chooseMethod', method, id: newId() }), [dispatch]);
  const addReceipt = useCallback((text: string, title: string) => {
    const { tellChat, tellDay } = live.current.records;
    tellChat({ type: 'added', message: { id: newId(), role: 'assistant', text } });
    tellDay(resultAdded({ title, summary: text }, Date.now()));
  }, []);
  const chooseConnection = useCallback((id: string) => setChosenConnection(id || null), []);
  const progress = useCallback((progress: ProgressPayload) => void dispatch({ type: 'progress', progress }), [dispatch]);
  const route = useCallback((taskId: string, line: string) => void dispatch({ type: 'route', taskId, line }), [dispatch]);
  const setBusy = useCallback((busy: boolean) => void dispatch({ type: 'busy', busy }), [dispatch]);
  const desktopControls = useMemo(
    () => ({
      toggle,
      dismissPreview: () => void dispatch({ type: 'dismissPreview' }),
      chooseCard: (card: BrowserCard) => void dispatch({ type: 'chooseCard', card }),
      changeProfile: () => void dispatch({ type: 'changeProfile' }),
    }),
    [toggle, dispatch],
  );

  const { state } = store;
  return useMemo(
    () => ({
      state,
      composer,
      setComposer,
      send,
      stop,
      stopped,
      chooseMethod,
      addReceipt,
      correction,
      setCorrection,
      approve,
      autoRoute,
      setAutoRoute,
      connection,
      chooseConnection,
      model,
      chooseModel: setModel,
      keyConnected,
      progress,
      route,
      setBusy,
      desktop: desktopControls,
    }),
    [state, composer, send, stop, stopped, chooseMethod, addReceipt, correction, approve, autoRoute, connection, chooseConnection, model, keyConnected, progress, route, setBusy, desktopControls],
  );
}
