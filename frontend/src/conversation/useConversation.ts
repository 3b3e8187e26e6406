import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { stopRequest, type RequestState } from '../app/conversation-state';
import type { TabId } from '../app/navigation';
import { newId, type ChatMessage, type DayTask, type ResultReceipt } from '../app/stored-state';
import type { Intake } from '../intake/useIntake';
import { failureText } from '../lib/failure';
import { useDesktop, type Desktop, type DesktopLink } from '../desktop/useDesktop';
import { verifiedImage } from '../desktop/texts';
import { cutToCharacters, friendlyTaskError, isPersian, isResumablePause, isWebsiteRequest } from '../rules';
import { ask, approveAction, appOpenLink, continueDesktop, listConnections, stopAll } from '../shell/commands';
import type { Method, Policy, Proposal, Slot, TurnResult } from '../shell/types';
import { sounds } from '../sound';
import { askHistory, resumeCandidate, selectedConnection, startingModel } from './history';
import { PREVIEW_NOTICE, runImageStep, type ImageRun } from './image-step';
import type { SavedConversation } from './local-conversations';
import { useLocalConversations } from './useLocalConversations';

export const STOP_FAILED = 'Stop could not reach the native worker. Close Dorv if control continues.';
export const NEED_MODEL =
  'I need a model selected for this connection. Pick one on Connections, or turn on automatic routing and I will choose.';
export const NEED_KEY =
  'I need an AI key before I can do that. Paste any key you already have — Gemini, OpenAI, Anthropic, Groq, or another. You can add as many accounts as you want. If you do not have one, tell me the job and I will suggest another way.';
export const HANDOFF_LIMIT =
  'The tool handoff limit was reached. Progress is preserved in chat; no further action was started.';
export const NEEDS_REVIEW = 'This tool needs explicit review in Tools & accounts. No automatic action ran.';
export const MEMORY_NOTICE = 'Edit and save your lasting preferences in Memory. Nothing has been saved automatically.';
export const PROJECT_EXPIRED = 'Approval expired or changed. Ask again.';
export const KEY_PAGE = 'https://aistudio.google.com/app/apikey';

const MOOD_RETURN = true;
const MAX_HANDOFFS = 4;
// The back-end's sentence for a proposal that changed, worded for a screen capture.
const EXPIRED = /^approval expired or changed/i;

export interface ConversationHost {
  native: boolean;
  panelOpen: boolean;
  setPanelOpen: (open: boolean) => void;
  setDockChatOpen: (open: boolean) => void;
  connections: Slot[];
  setConnections: (list: Slot[]) => void;
  policy: Policy;
  thread: string;
  setThread: (thread: string) => void;
  messages: ChatMessage[];
  setMessages: Dispatch<SetStateAction<ChatMessage[]>>;
  tasks: DayTask[];
  setTasks: Dispatch<SetStateAction<DayTask[]>>;
  request: RequestState;
  setRequest: Dispatch<SetStateAction<RequestState>>;
  intake: Intake;
  showNotice: (text: string) => void;
  setNotice: (text: string) => void;
  showBubble: (text: string, ms?: number) => void;
  setMood: (mood: string, returnToIdle?: boolean) => void;
  selectTab: (tab: TabId) => void;
  /** The user has done something the welcome should not talk over. */
  engage: () => void;
  soundOn: boolean;
  /** Keeps a made file among the results. */
  addResult: (receipt: ResultReceipt) => void;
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
}

export interface Conversation {
  composer: string;
  setComposer: (text: string) => void;
  /** Sends a request; false when it was refused before anything happened. */
  send: (text: string, options?: SendOptions) => boolean;
  stop: () => void;
  endRequest: () => void;
  methods: Method[];
  chooseMethod: (method: Method) => void;
  correction: string;
  setCorrection: (text: string) => void;
  approve: () => void;
  autoRoute: boolean;
  setAutoRoute: (on: boolean) => void;
  connection: Slot | null;
  chooseConnection: (id: string) => void;
  model: string;
  chooseModel: (model: string) => void;
  recent: SavedConversation[];
  newConversation: () => void;
  deleteConversation: () => void;
  openRecent: (id: string) => void;
  /** Called by the keys screen once a key is connected, with the new connection list. */
  keyConnected: (list: Slot[]) => void;
  openKeyPage: () => void;
  desktop: Desktop;
}

type Flow = { counter: number; taskId: string };

export const DESKTOP_TO_CONTINUE = 'Turn on Desktop control to continue the remaining task.';
export const DESKTOP_CORRECTION = 'Desktop task: ';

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

export function useConversation(host: ConversationHost): Conversation {
  const [composer, setComposer] = useState('');
  const [methods, setMethods] = useState<Method[]>([]);
  const [correction, setCorrection] = useState('');
  const [autoRoute, setAutoRoute] = useState(true);
  const [chosenConnection, setChosenConnection] = useState<string | null>(null);
  const [model, setModel] = useState('');
  const [resumeRequest, setResumeRequest] = useState<string | null>(null);
  const [lastTurnId, setLastTurnId] = useState<string | null>(null);
  const [context] = useState('');

  // Every send, approval and stop advances this; a flow that remembers another number is stale.
  const counter = useRef(0);
  const handoffs = useRef(new Map<string, number>());
  const images = useRef(new Map<string, number>());
  const live = useRef(host);
  live.current = host;

  const connection = selectedConnection(host.connections, chosenConnection);
  const connectionId = connection?.id ?? null;
  const modelsKey = connection?.models.join('\n') ?? '';
  useEffect(() => {
    setModel(startingModel(live.current.connections.find((slot) => slot.id === connectionId) ?? null));
  }, [connectionId, modelsKey]);
  const selection = useRef({ connection, model, autoRoute, lastTurnId });
  selection.current = { connection, model, autoRoute, lastTurnId };

  const say = useCallback((text: string, image?: string) => {
    const message: ChatMessage = image ? { id: newId(), role: 'assistant', text, image } : { id: newId(), role: 'assistant', text };
    live.current.setMessages((earlier) => [...earlier, message]);
    live.current.setDockChatOpen(true);
  }, []);

  // The desktop part calls back into the send and the stop defined below, through these.
  const sendNow = useRef<Conversation['send']>(() => false);
  const stopNow = useRef<() => void>(() => {});
  const desktopLink = useRef<DesktopLink>(undefined!);
  desktopLink.current = {
    host,
    send: (text, options) => sendNow.current(text, options),
    stop: () => stopNow.current(),
    say,
    lastTurnId,
    selection: { connection, model, autoRoute },
    earlier: context,
  };
  const desktop = useDesktop(desktopLink);
  const desk = useRef(desktop);
  desk.current = desktop;

  const updateTask = useCallback((id: string, change: Partial<DayTask>) => {
    live.current.setTasks((tasks) => tasks.map((task) => (task.id === id ? { ...task, ...change } : task)));
  }, []);

  const isStale = (flow: Flow) => counter.current !== flow.counter;

  const endRequest = useCallback(() => {
    const { request, tasks, setRequest, setTasks, setMessages, setDockChatOpen, setMood } = live.current;
    counter.current += 1;
    const stopped = stopRequest(request, tasks);
    setRequest({ ...stopped.request, requestCounter: counter.current });
    setTasks(stopped.tasks);
    setMethods([]);
    desk.current.forgetPending();
    if (stopped.message) {
      setMessages((earlier) => [...earlier, stopped.message!]);
      setDockChatOpen(true);
    }
    setMood('stopped');
  }, []);

  const stop = useCallback(() => {
    endRequest();
    stopAll().catch(() => live.current.showNotice(STOP_FAILED));
  }, [endRequest]);

  const finishFlow = useCallback((flow: Flow) => {
    if (isStale(flow)) return;
    live.current.setRequest((now) => ({ ...now, currentRequestId: null, routeLine: '', progress: '', busy: false }));
    live.current.showBubble('', 0);
    listConnections().then(
      (list) => Array.isArray(list) && live.current.setConnections(list),
      () => {},
    );
  }, []);

  const failFlow = useCallback(
    (flow: Flow, failure: unknown, persian: boolean, requestText: string) => {
      if (isStale(flow)) return;
      live.current.setRequest((now) => ({ ...now, desktopTaskId: null, progress: '' }));
      live.current.setNotice('');
      if (isResumablePause(failure)) {
        desk.current.offerContinue(requestText, persian);
        updateTask(flow.taskId, { status: 'waiting' });
      } else {
        updateTask(flow.taskId, { status: 'failed' });
      }
      say(friendlyTaskError(failure, persian));
      live.current.showBubble('', 0);
      live.current.setMood('question');
    },
    [say, updateTask],
  );

  /** The desktop step of a flow, with the conversation as it is now. */
  const desktopStep = (flow: Flow, text: string, persian: boolean, messages = live.current.messages) =>
    desk.current.step(text, { taskId: flow.taskId, persian, messages, isStale: () => isStale(flow) });

  // The handoff loop and the finish of a send, from the first result on.
  const follow = useCallback(
    async (flow: Flow, first: TurnResult, requestText: string, persian: boolean) => {
      let result = first;
      while (result.workflow?.next) {
        if (isStale(flow)) return;
        const count = (handoffs.current.get(flow.taskId) ?? 0) + 1;
        handoffs.current.set(flow.taskId, count);
        if (count > MAX_HANDOFFS) throw HANDOFF_LIMIT;
        say(result.text, result.image);
        const next: Method = result.workflow.next;
        if (next.tool === 'image') {
          const image = await runImage(flow, next.prompt, requestText);
          const after = result.workflow.after;
          if (after && desk.current.enabled) {
            say(image.text, image.image);
            result = await desktopStep(flow, `${after.prompt}\n${verifiedImage(image.filePath ?? '')}`, persian);
          } else {
            result = after ? waitingForDesktop(image, after) : image;
          }
        } else if (next.tool === 'desktop') {
          result = await desktopStep(flow, next.prompt, persian);
        } else {
          throw NEEDS_REVIEW;
        }
      }
      if (isStale(flow)) return;
      const host = live.current;
      setLastTurnId(flow.taskId);
      setMethods(result.workflow?.choices ?? []);
      host.intake.remove();
      say(result.text, result.image);
      if (result.proposal) {
        const proposal: Proposal = result.proposal;
        host.setRequest((now) => ({ ...now, proposal }));
        updateTask(flow.taskId, { status: 'waiting' });
        host.setMood('approval');
        sounds.playEffect('notice', host.soundOn);
        return;
      }
      const offered = (result.workflow?.choices.length ?? 0) > 0;
      updateTask(flow.taskId, { status: result.kind === 'blocked' || offered ? 'paused' : 'completed', output: result.text });
      host.setRequest((now) => (now.desktopTaskId === flow.taskId ? { ...now, desktopTaskId: null, progress: '' } : now));
      host.setMood(result.kind === 'blocked' ? 'question' : 'success', MOOD_RETURN);
    },
    // runImage reads the latest state through a ref, so it need not be listed.
    [say, updateTask],
  );

  const imageRun = useRef<(flow: Flow, prompt: string, requestText: string) => Promise<TurnResult>>(undefined!);
  const runImage = (flow: Flow, prompt: string, requestText: string) => imageRun.current(flow, prompt, requestText);
  imageRun.current = (flow, prompt, requestText) => {
    const run: ImageRun = {
      taskId: flow.taskId,
      prompt,
      connections: live.current.connections,
      mode: live.current.policy.mode,
      alreadyGenerated: (images.current.get(flow.taskId) ?? 0) > 0,
      isStale: () => isStale(flow),
      progress: (text) => live.current.setRequest((now) => ({ ...now, progress: text })),
      generated: (image) => {
        images.current.set(flow.taskId, (images.current.get(flow.taskId) ?? 0) + 1);
        live.current.addResult({
          id: newId(),
          taskId: flow.taskId,
          title: cutToCharacters(requestText, 180),
          summary: 'Image generated and saved.',
          path: image.path,
          image: image.dataUrl,
        });
      },
    };
    live.current.setRequest((now) => ({ ...now, desktopTaskId: null }));
    return runImageStep(run);
  };

  const send = useCallback(
    (text: string, options: SendOptions = {}): boolean => {
      const host = live.current;
      const echo = options.echo ?? true;
      if (text.trim() === '' || host.request.busy) return false;
      if (host.intake.phase === 'hover' || host.intake.phase === 'receiving') return false;
      // "Continue" after a pause the user can resume picks the paused request up again, in its language.
      const continued = desk.current.continuation(text);
      const persian = continued === null ? isPersian(text) : host.request.persian;
      if (continued === null) host.setRequest((now) => ({ ...now, persian }));
      setMethods([]);
      desk.current.clearPendingChoice();
      if (!host.native) {
        host.setNotice(PREVIEW_NOTICE);
        host.setDockChatOpen(true);
        if (host.panelOpen) host.selectTab('connections');
        return true;
      }
      const { connection, model, autoRoute } = selection.current;
      if (!connection || (!autoRoute && !model)) {
        const reply = host.connections.length > 0 ? NEED_MODEL : NEED_KEY;
        host.setMessages((earlier) => [
          ...earlier,
          ...(echo ? [{ id: newId(), role: 'user' as const, text }] : []),
          { id: newId(), role: 'assistant', text: reply },
        ]);
        host.showBubble(host.connections.length > 0 ? 'Pick a model.' : 'Paste an AI key.');
        host.setMood('question');
        host.engage();
        setComposer('');
        if (host.panelOpen) host.selectTab('connections');
        return true;
      }
      const attachment = host.intake.attachment;
      const isDesktop = options.desktop !== undefined || continued !== null;
      if (continued !== null) desk.current.resumed();
      const taskId = options.taskId ?? newId();
      counter.current += 1;
      const flow: Flow = { counter: counter.current, taskId };
      if (!options.preset || !handoffs.current.has(taskId)) {
        handoffs.current.set(taskId, 0);
        images.current.set(taskId, 0);
      }
      const earlier = host.messages;
      const history = askHistory(earlier, context);
      host.setRequest((now) => ({ ...now, currentRequestId: taskId, routeLine: '', desktopTaskId: null, progress: '' }));
      if (isDesktop) desk.current.begin(taskId);
      host.setNotice('');
      setComposer('');
      if (echo && !options.preset) {
        host.setMessages((earlier) => [...earlier, { id: newId(), role: 'user', text }]);
        desk.current.requireChoiceFor(text);
        if (desk.current.choiceRequired()) {
          void desk.current.askBrowserFirst(text, persian);
          return true;
        }
      }
      host.setRequest((now) => ({ ...now, requestCounter: flow.counter, busy: true, proposal: null }));
      host.showBubble(isDesktop ? 'Looking at your screen…' : 'Thinking…', 0);
      host.setMood('thinking');
      host.setTasks((tasks) =>
        tasks.some((task) => task.id === taskId)
          ? tasks.map((task) => (task.id === taskId ? { ...task, status: 'planning' as const } : task))
          : [...tasks, { id: taskId, title: text, status: 'planning', createdAt: Date.now(), steps: 0, repeat: 'once' }],
      );
      const first: Promise<TurnResult> = options.preset
        ? Promise.resolve(options.preset)
        : isDesktop
          ? desktopStep(flow, continued ?? text, persian, earlier)
          : options.image
            ? runImage(flow, text, text)
            : ask({
                taskId,
                text,
                connectionId: connection.id,
                model,
                attachment,
                history,
                project: options.project ?? isWebsiteRequest(text),
                autoRoute,
              });
      first
        .then((result) => (isStale(flow) ? undefined : follow(flow, result, text, persian)))
        .catch((failure) => failFlow(flow, failure, persian, text))
        .finally(() => finishFlow(flow));
      return true;
    },
    // The desktop step reads the latest state through refs.
    [context, failFlow, finishFlow, follow],
  );

  sendNow.current = send;
  stopNow.current = stop;

  const chooseMethod = useCallback(
    (method: Method) => {
      const host = live.current;
      if (host.request.busy || desk.current.switching) return;
      setMethods([]);
      const lastTurn = selection.current.lastTurnId ?? undefined;
      switch (method.tool) {
        case 'image':
          send(method.prompt, { taskId: lastTurn, image: true });
          return;
        case 'project':
          send(method.prompt, { taskId: lastTurn, project: true });
          return;
        case 'desktop':
        case 'browser':
        case 'oauth':
          if (!desk.current.holdUntilOn(method)) send(method.prompt, { taskId: lastTurn, desktop: 'auto' });
          return;
        case 'memory':
          host.setPanelOpen(true);
          host.selectTab('settings');
          host.showNotice(MEMORY_NOTICE);
          return;
        case 'powershell':
        case 'cursor':
        case 'github':
          host.setPanelOpen(true);
          host.selectTab('tools');
          return;
        default:
          host.setPanelOpen(true);
          host.selectTab('studio');
      }
    },
    [send],
  );

  const approve = useCallback(() => {
    const host = live.current;
    const proposal = host.request.proposal;
    if (!proposal || host.request.busy) return;
    const persian = host.request.persian;
    const onDesktop = host.request.desktopTaskId === proposal.taskId;
    const title = host.tasks.find((task) => task.id === proposal.taskId)?.title ?? '';
    if (correction.trim() !== '') {
      host.setRequest((now) => ({ ...now, desktopTaskId: null, proposal: null }));
      stopAll().catch(() => {});
      setCorrection('');
      send(`${onDesktop ? DESKTOP_CORRECTION : ''}${title}\nCorrection: ${correction}`, { taskId: proposal.taskId });
      return;
    }
    counter.current += 1;
    const flow: Flow = { counter: counter.current, taskId: proposal.taskId };
    host.setRequest((now) => ({ ...now, currentRequestId: proposal.taskId, busy: true, requestCounter: flow.counter }));
    host.setMood('working');
    const failed = (failure: unknown) => {
      if (isStale(flow)) return;
      live.current.setRequest((now) => ({ ...now, desktopTaskId: null, progress: '', proposal: null }));
      live.current.setNotice('');
      updateTask(proposal.taskId, { status: 'failed' });
      const text = failureText(failure);
      say(!onDesktop && EXPIRED.test(text) ? PROJECT_EXPIRED : friendlyTaskError(failure, persian));
      live.current.showBubble('', 0);
      live.current.setMood('question');
    };
    if (onDesktop) {
      host.setRequest((now) => ({ ...now, proposal: null }));
      continueDesktop(proposal.id)
        .then((answer) => {
          if (isStale(flow)) return;
          const shell = live.current;
          const next = answer.workflow?.next;
          if (next) {
            shell.setRequest((now) => ({ ...now, desktopTaskId: null }));
            desk.current.continueLater({ id: proposal.taskId, input: title || next.prompt, reply: answer });
            return;
          }
          say(answer.text, answer.image);
          if (answer.proposal) {
            const waiting: Proposal = answer.proposal;
            shell.setRequest((now) => ({ ...now, proposal: waiting }));
            shell.setMood('approval');
            return;
          }
          shell.setRequest((now) => ({ ...now, desktopTaskId: null, progress: '' }));
          updateTask(proposal.taskId, { status: answer.kind === 'done' ? 'completed' : 'paused', output: answer.text });
          shell.setMood(answer.kind === 'done' ? 'success' : 'question', MOOD_RETURN);
        })
        .catch(failed)
        .finally(() => finishFlow(flow));
      return;
    }
    approveAction(proposal)
      .then((sentence) => {
        if (isStale(flow)) return;
        say(failureText(sentence));
        live.current.setTasks((tasks) =>
          tasks.map((task) => (task.id === proposal.taskId ? { ...task, status: 'paused', steps: task.steps + 1 } : task)),
        );
        live.current.setRequest((now) => ({ ...now, proposal: null }));
        live.current.setMood('paused');
      })
      .catch(failed)
      .finally(() => finishFlow(flow));
  }, [correction, finishFlow, say, send, updateTask]);

  const { recent, newConversation, deleteConversation, openRecent } = useLocalConversations(live);

  const keyConnected = useCallback((list: Slot[]) => {
    live.current.setConnections(list);
    live.current.engage();
    const candidate = resumeCandidate(live.current.messages);
    if (candidate !== null) setResumeRequest(candidate);
  }, []);

  // A request refused for want of a key goes again once there is one. It is let go only when its
  // send got past the opening checks, and it is never echoed a second time.
  useEffect(() => {
    if (resumeRequest === null || host.connections.length === 0 || host.request.busy) return;
    if (send(resumeRequest, { echo: false })) setResumeRequest(null);
  }, [resumeRequest, host.connections.length, host.request.busy, host.intake.phase, send]);

  const openKeyPage = useCallback(() => {
    appOpenLink(KEY_PAGE).catch((failure) => live.current.showNotice(failureText(failure)));
  }, []);

  return {
    composer,
    setComposer,
    send,
    stop,
    endRequest,
    methods,
    chooseMethod,
    correction,
    setCorrection,
    approve,
    autoRoute,
    setAutoRoute,
    connection,
    chooseConnection: (id: string) => setChosenConnection(id || null),
    model,
    chooseModel: setModel,
    recent,
    newConversation,
    deleteConversation,
    openRecent,
    keyConnected,
    openKeyPage,
    desktop,
  };
}
