import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { ChatMessage } from '../app/stored-state';
import { failureText } from '../lib/failure';
import { asksProfileChange, friendlyError, isContinueWord, needsBrowser } from '../rules';
import { inLanguage } from '../rules/failure-texts';
import {
  browserEngines,
  desktopOptions,
  desktopPreview,
  routingPreview,
  setDesktopEnabled,
  startDesktop,
  type DesktopRequest,
} from '../shell/commands';
import type { Method, ProgressPayload, Slot, TurnResult } from '../shell/types';
import { sounds } from '../sound';
import { STOPPED } from '../conversation/image-step';
import type { ConversationHost, SendOptions } from '../conversation/useConversation';
import {
  browserChoices,
  continueCard,
  desktopContext,
  desktopGoal,
  desktopRequestText,
  onlyEngineChoice,
  ownBrowserChoices,
  profileFor,
  progressLine,
  visionModel,
  type BrowserCard,
  type BrowserChoice,
  type Engine,
  type OwnProfile,
} from './rules';
import {
  ASK_BROWSER,
  CONTINUE_REQUEST,
  CONTROL_OFF,
  DESKTOP_CHOICE_NOTICE,
  NO_VISION_MODEL,
  NO_VISION_ROUTE,
  PHASE_BUBBLES,
  PREVIEW_UNAVAILABLE,
  PROFILE_FALLBACK_REQUEST,
  REMOVE_ATTACHMENT,
  STARTING,
  SWITCH_ON_BUBBLE,
  SWITCH_ON_NOTICE,
  SWITCH_ON_WITHOUT_KEY,
  USING_OPEN_BROWSER,
  USING_OWN_BROWSER,
  WEBSITE_CHOICE_NOTICE,
} from './texts';

/** What the desktop part reads and calls of the conversation it lives in. */
export interface DesktopLink {
  host: ConversationHost;
  send: (text: string, options?: SendOptions) => boolean;
  stop: () => void;
  /** Adds an answer of Dorv's to the conversation and opens the dock's chat. */
  say: (text: string, image?: string) => void;
  lastTurnId: string | null;
  selection: { connection: Slot | null; model: string; autoRoute: boolean };
  /** The earlier conversations, as context. */
  earlier: string;
}

/** A result the handoff loop continues with once nothing is busy. */
export interface PendingReply {
  id: string;
  input: string;
  reply: TurnResult;
}

interface DesktopState {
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

const START: DesktopState = {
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

/** One desktop step of a send. */
export interface DesktopRun {
  taskId: string;
  persian: boolean;
  /** The conversation as it was when the request was made. */
  messages: readonly ChatMessage[];
  isStale: () => boolean;
}

export interface Desktop {
  enabled: boolean;
  switching: boolean;
  preview: string | null;
  cards: BrowserCard[];
  /** The own browser in use, shown while no cards ask for a choice. */
  profile: OwnProfile | null;
  toggle: () => void;
  /** The `dorv-progress` handler: events of the current desktop task only. */
  showProgress: (progress: ProgressPayload) => void;
  dismissPreview: () => void;
  chooseCard: (card: BrowserCard) => void;
  changeProfile: () => void;
  /** The paused request a continue word resumes, or none. */
  continuation: (text: string) => string | null;
  /** The paused request is being resumed: a later continue word starts nothing. */
  resumed: () => void;
  choiceRequired: () => boolean;
  requireChoiceFor: (text: string) => void;
  askBrowserFirst: (text: string, persian: boolean) => Promise<void>;
  /** Marks a request as the current desktop task, as the send and the step both do. */
  begin: (taskId: string) => void;
  step: (text: string, run: DesktopRun) => Promise<TurnResult>;
  offerContinue: (requestText: string, persian: boolean) => void;
  /** Holds a way to help until desktop control is on; true when it was held. */
  holdUntilOn: (method: Method) => boolean;
  continueLater: (reply: PendingReply) => void;
  forgetPending: () => void;
  clearPendingChoice: () => void;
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

export function useDesktop(link: RefObject<DesktopLink>): Desktop {
  const [state, setState] = useState(START);
  // Flows read the latest values between renders, so every change lands here at once.
  const now = useRef(state);
  const update = useCallback((change: Partial<DesktopState>) => {
    now.current = { ...now.current, ...change };
    setState(now.current);
  }, []);
  const host = () => link.current.host;

  const sendQueued = useCallback((text: string, options: SendOptions) => link.current.send(text, options), [link]);

  const say = useCallback((text: string) => link.current.say(text), [link]);

  const toggle = useCallback(() => {
    if (now.current.switching) return;
    update({ switching: true });
    setDesktopEnabled(!now.current.enabled)
      .then(async (answer) => {
        const enabled = answer === true;
        update({ enabled });
        const shell = host();
        if (!enabled) {
          update({ preview: null, pendingChoice: null });
          shell.showBubble('', 0);
          link.current.stop();
          return;
        }
        shell.setMood('excited', true);
        const hasKey = shell.connections.length > 0;
        if (!hasKey) shell.selectTab('connections');
        try {
          update({ preview: await desktopPreview() });
        } catch (failure) {
          update({ preview: null });
          say(`${PREVIEW_UNAVAILABLE}${failureText(failure)}`);
        }
        shell.showBubble(hasKey ? SWITCH_ON_BUBBLE : SWITCH_ON_WITHOUT_KEY);
        shell.showNotice(SWITCH_ON_NOTICE);
      })
      .catch((failure) => say(friendlyError(failure, host().request.persian)))
      .finally(() => update({ switching: false }));
  }, [link, say, update]);

  const showCards = useCallback(
    async (waitingRequest: string | null, persian: boolean) => {
      update({ choice: null, profile: null });
      const engines = await installedEngines();
      update({ waitingRequest, cards: browserChoices(persian, engines) });
      host().setDockChatOpen(true);
    },
    [update],
  );

  const applyChoice = useCallback(
    (choice: BrowserChoice) => {
      const persian = host().request.persian;
      const waiting = now.current.waitingRequest;
      update({ choice, choiceRequired: false, profile: profileFor(choice), waitingRequest: null, cards: [] });
      host().showBubble(inLanguage(choice === 'mine' ? USING_OPEN_BROWSER : USING_OWN_BROWSER, persian));
      if (waiting === null) return;
      update({ lastRequest: waiting });
      sendQueued(waiting, { taskId: link.current.lastTurnId ?? undefined, desktop: 'auto', echo: false });
    },
    [link, sendQueued, update],
  );

  const chooseCard = useCallback(
    (card: BrowserCard) => {
      const shell = host();
      if (shell.request.busy || now.current.switching) return;
      switch (card.id) {
        case 'continue': {
          const resumable = now.current.resumable;
          if (resumable === null) return;
          update({ cards: [], lastRequest: resumable });
          sendQueued(inLanguage(CONTINUE_REQUEST, shell.request.persian), {
            taskId: link.current.lastTurnId ?? undefined,
            desktop: 'auto',
            echo: false,
          });
          return;
        }
        case 'dorv':
          installedEngines().then((engines) => {
            if (engines.length > 1) update({ cards: ownBrowserChoices(host().request.persian, engines) });
            else applyChoice(onlyEngineChoice(engines));
          });
          return;
        default:
          applyChoice(card.id);
      }
    },
    [applyChoice, link, sendQueued, update],
  );

  const changeProfile = useCallback(() => {
    const waiting = now.current.waitingRequest ?? (now.current.lastRequest || PROFILE_FALLBACK_REQUEST);
    update({ choiceRequired: true });
    void showCards(waiting, host().request.persian);
  }, [showCards, update]);

  const begin = useCallback((taskId: string) => {
    const shell = host();
    shell.setRequest((request) => ({ ...request, desktopTaskId: taskId, progress: STARTING }));
    shell.setPanelOpen(false);
    shell.setDockChatOpen(true);
    sounds.playEffect('start', shell.soundOn);
  }, []);

  const step = useCallback(
    async (text: string, run: DesktopRun): Promise<TurnResult> => {
      const shell = host();
      if (!now.current.enabled) throw CONTROL_OFF;
      if (shell.intake.attachment) throw REMOVE_ATTACHMENT;
      const { selection } = link.current;
      if (selection.autoRoute) {
        const candidates = await routingPreview(text, true, false);
        if (!Array.isArray(candidates) || candidates.length === 0) throw NO_VISION_ROUTE;
        return startStep(text, run, candidates[0].slotId, 'auto');
      }
      const connectionId = selection.connection?.id ?? '';
      const refreshed = connectionId ? await desktopOptions(connectionId) : null;
      const model = visionModel(refreshed?.visionModels ?? [], selection.model);
      if (model === '') throw NO_VISION_MODEL;
      return startStep(text, run, connectionId, model);
    },
    // startStep reads the latest state itself.
    [link],
  );

  const startStep = async (text: string, run: DesktopRun, connectionId: string, model: string): Promise<TurnResult> => {
    if (run.isStale()) throw STOPPED;
    begin(run.taskId);
    if (now.current.choiceRequired || asksProfileChange(text)) update({ choice: null, profile: null });
    update({ lastRequest: text });
    if (needsBrowser(text) && now.current.choice === null) {
      await showCards(text, run.persian);
      return { workflow: null, kind: 'blocked', text: inLanguage(ASK_BROWSER, run.persian), proposal: null };
    }
    const choice = now.current.choice;
    update({ profile: profileFor(choice) });
    const goal = desktopGoal(text, choice);
    return startDesktop({
      taskId: run.taskId,
      text: desktopRequestText(goal, desktopContext(link.current.earlier, run.messages)),
      connectionId,
      model,
      autoRoute: link.current.selection.autoRoute,
      ...browserArguments(choice),
    });
  };

  const askBrowserFirst = useCallback(
    async (text: string, persian: boolean) => {
      const shell = host();
      shell.setRequest((request) => ({ ...request, currentRequestId: null, desktopTaskId: null, progress: '' }));
      await showCards(text, persian);
      say(inLanguage(ASK_BROWSER, persian));
    },
    [say, showCards],
  );

  const offerContinue = useCallback(
    (requestText: string, persian: boolean) => {
      update({ resumable: now.current.lastRequest || requestText, cards: [continueCard(persian)] });
    },
    [update],
  );

  const holdUntilOn = useCallback(
    (method: Method) => {
      if (now.current.enabled) return false;
      update({ pendingChoice: method });
      host().showNotice(method.tool === 'desktop' ? DESKTOP_CHOICE_NOTICE : WEBSITE_CHOICE_NOTICE);
      return true;
    },
    [update],
  );

  const continuation = useCallback((text: string) => {
    const resumable = now.current.resumable;
    return resumable !== null && isContinueWord(text) ? resumable : null;
  }, []);

  // A way to help that waited for desktop control goes as soon as control is on and nothing runs.
  const { busy } = link.current.host.request;
  useEffect(() => {
    const method = state.pendingChoice;
    if (!method || !state.enabled || busy || state.switching) return;
    update({ pendingChoice: null });
    sendQueued(method.prompt, { taskId: link.current.lastTurnId ?? undefined, desktop: 'auto' });
  }, [state.pendingChoice, state.enabled, state.switching, busy, link, sendQueued, update]);

  // A handoff that came with an approved step continues once the approval's own flow has ended.
  useEffect(() => {
    const pending = state.pendingReply;
    if (!pending || busy || state.switching) return;
    update({ pendingReply: null });
    sendQueued(pending.input, { taskId: pending.id, preset: pending.reply });
  }, [state.pendingReply, state.switching, busy, sendQueued, update]);

  // Registered once with the page's other listeners; the language is read when an event comes.
  const showProgress = useCallback(
    (progress: ProgressPayload) => {
      const shell = link.current.host;
      if (progress.taskId !== shell.request.desktopTaskId) return;
      shell.setRequest((request) => ({ ...request, progress: progressLine(progress, shell.request.persian) }));
      const bubble = PHASE_BUBBLES[progress.phase];
      if (bubble) shell.showBubble(bubble, 0);
      if (progress.phase === 'acting') sounds.playEffect('tap', shell.soundOn);
      const status = progress.phase === 'approval' ? ('waiting' as const) : ('running' as const);
      shell.setTasks((tasks) =>
        tasks.map((task) => (task.id === progress.taskId ? { ...task, steps: progress.step, status } : task)),
      );
      shell.setMood(progress.phase === 'acting' ? 'working' : progress.phase === 'approval' ? 'approval' : 'thinking');
    },
    [link],
  );

  return {
    enabled: state.enabled,
    switching: state.switching,
    preview: state.preview,
    cards: state.cards,
    profile: state.cards.length === 0 ? state.profile : null,
    toggle,
    showProgress,
    dismissPreview: () => update({ preview: null }),
    chooseCard,
    changeProfile,
    continuation,
    resumed: () => update({ resumable: null }),
    choiceRequired: () => now.current.choiceRequired,
    requireChoiceFor: (text: string) => {
      if (asksProfileChange(text)) update({ choiceRequired: true });
    },
    askBrowserFirst,
    begin,
    step,
    offerContinue,
    holdUntilOn,
    continueLater: (reply: PendingReply) => update({ pendingReply: reply }),
    forgetPending: () => update({ pendingReply: null, pendingChoice: null }),
    clearPendingChoice: () => update({ pendingChoice: null }),
  };
}
