import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { BUBBLE_MS, bubbleText } from './app/bubble';
import { IDLE_REQUEST, routeLine, type RequestState } from './app/conversation-state';
import { FullPanel } from './app/FullPanel';
import type { TabId } from './app/navigation';
import { loadSettings, saveSettings, type UiSettings } from './app/settings';
import { reportLostSettingsTo } from './app/storage';
import {
  loadStoredState,
  saveConversation,
  saveDockPinned,
  saveResults,
  saveTasks,
  saveWelcomed,
  type ChatMessage,
} from './app/stored-state';
import { TopDock, type DockState } from './app/TopDock';
import './app/placeholders.css';
import { startsWindowDrag, type ShellView } from './app/view';
import { useConnections } from './connections/useConnections';
import { useConversation } from './conversation/useConversation';
import { FILE_CHOOSER_ACCEPT } from './intake/classify';
import { useIntake } from './intake/useIntake';
import { failureText } from './lib/failure';
import { whenRendered } from './lib/rendered';
import { installInterfaceSounds, sounds } from './sound';
import {
  appOpenUpdate,
  appRelease,
  autostartGet,
  getRoutingPolicy,
  listConnections,
  onProgress,
  onRoute,
  onStopped,
  resizePanel,
  stopShortcutAvailable,
} from './shell/commands';
import { isNative, signalReady, startDragging, type Unlisten } from './shell/core';
import type { Policy, ProgressPayload, Slot } from './shell/types';

export const SHORTCUT_OCCUPIED = 'The global stop shortcut is occupied by another app. Use Dorv’s Stop button.';
export const CONNECTIONS_FAILED = 'Could not load connections.';
export const PANEL_POSITION_FAILED = 'Could not position the desktop panel.';
export { STOP_FAILED } from './conversation/useConversation';

const WELCOME_MS = 2600;
const MOOD_RETURN_MS = 2200;
const DOCK_LEAVE_MS = 420;

type Mood = string;

/** Ends a subscription whose registration may still be in flight when the page lets go of it. */
function keepUntil(registration: Promise<Unlisten>, cleanups: (() => void)[]): void {
  let unlisten: Unlisten | undefined;
  let ended = false;
  registration.then(
    (done) => (ended ? done() : (unlisten = done)),
    () => {
      // A refused registration leaves nothing to end.
    },
  );
  cleanups.push(() => {
    ended = true;
    unlisten?.();
  });
}

export function App() {
  const [stored] = useState(loadStoredState);
  const [settings, setSettings] = useState<UiSettings>(loadSettings);
  const [tab, setTab] = useState<TabId>('account');
  const [panelOpen, setPanelOpen] = useState(true);
  const [dockChatOpen, setDockChatOpen] = useState(false);
  const [dockPinned, setDockPinned] = useState(stored.dockPinned);
  const [pointerOver, setPointerOver] = useState(false);
  const [dockHeld, setDockHeld] = useState(false);
  const [notice, setNotice] = useState('');
  const [bubble, setBubble] = useState('');
  const [mood, setMoodState] = useState<Mood>(stored.welcomed ? 'idle' : 'greeting');
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [autostart, setAutostart] = useState<boolean | undefined>(undefined);
  const [policy, setPolicy] = useState<Policy>({ mode: 'free_only' });
  const [connections, setConnections] = useState<Slot[]>([]);
  const [thread, setThread] = useState(stored.thread);
  const [messages, setMessages] = useState<ChatMessage[]>(stored.messages);
  const [results, setResults] = useState(stored.results);
  const [tasks, setTasks] = useState(stored.tasks);
  const [request, setRequest] = useState<RequestState>(IDLE_REQUEST);

  const dock = useRef<HTMLElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const fileChooser = useRef<HTMLInputElement>(null);
  const engaged = useRef(false);
  const moodTimer = useRef<number | undefined>(undefined);
  const bubbleTimer = useRef<number | undefined>(undefined);
  const leaveTimer = useRef<number | undefined>(undefined);
  const lastMeasuredHeight = useRef<number | null>(null);
  // Handlers registered once read the latest state through these.
  const live = useRef({ request, tasks, settings, showProgress: (_: ProgressPayload) => {} });
  live.current = { request, tasks, settings, showProgress: live.current.showProgress };

  const showNotice = useCallback((text: string) => {
    setNotice(text);
    setDockChatOpen(true);
  }, []);

  useLayoutEffect(() => {
    reportLostSettingsTo(showNotice);
    return () => reportLostSettingsTo(undefined);
  }, [showNotice]);

  const setMood = useCallback((next: Mood, returnToIdle = false) => {
    window.clearTimeout(moodTimer.current);
    setMoodState(next);
    if (returnToIdle) moodTimer.current = window.setTimeout(() => setMoodState('idle'), MOOD_RETURN_MS);
  }, []);

  const showBubble = useCallback((text: string, ms = BUBBLE_MS) => {
    window.clearTimeout(bubbleTimer.current);
    setBubble(bubbleText(text));
    if (ms > 0) bubbleTimer.current = window.setTimeout(() => setBubble(''), ms);
  }, []);

  const selectTab = useCallback((next: TabId) => {
    sounds.playEffect('tap', live.current.settings.sound);
    setTab(next);
  }, []);

  const intake = useIntake({ busy: request.busy, reducedMotion: settings.reducedMotion, onError: showNotice });

  const conversation = useConversation({
    native: isNative,
    panelOpen,
    setPanelOpen,
    setDockChatOpen,
    connections,
    setConnections,
    policy,
    thread,
    setThread,
    messages,
    setMessages,
    tasks,
    setTasks,
    request,
    setRequest,
    intake,
    showNotice,
    setNotice,
    showBubble,
    setMood,
    selectTab,
    engage: () => (engaged.current = true),
    soundOn: settings.sound,
    addResult: (receipt) => setResults((earlier) => [...earlier, receipt]),
  });
  // Stopping, on the page's side: the same steps for every Stop control and for the back-end's event.
  const { endRequest, stop } = conversation;
  live.current.showProgress = conversation.desktop.showProgress;

  const keys = useConnections({
    native: isNative,
    busy: request.busy,
    setBusy: (busy) => setRequest((now) => ({ ...now, busy })),
    connections,
    setConnections,
    policy,
    setPolicy,
    messages,
    addMessage: (message) => setMessages((earlier) => [...earlier, message]),
    stop,
    showNotice,
    showBubble,
    setMood,
    engage: () => {
      engaged.current = true;
    },
    keyConnected: conversation.keyConnected,
    openConversation: () => {
      setDockChatOpen(true);
      setTab('chat');
    },
  });


  // Start-up, in order, once the first render is on screen.
  useEffect(() => {
    const cleanups: (() => void)[] = [];
    sounds.setSoundSettings(live.current.settings.sound, live.current.settings.soundVolume);
    cleanups.push(installInterfaceSounds(sounds, () => live.current.settings.typingSounds));
    if (isNative) {
      appRelease().then(
        (release) => setUpdateAvailable(release?.update === true),
        () => {
          // Without an answer there is simply no update notice.
        },
      );
      autostartGet().then(
        (enabled) => setAutostart(typeof enabled === 'boolean' ? enabled : undefined),
        () => setAutostart(undefined),
      );
      getRoutingPolicy().then(
        (answer) => {
          if (answer && typeof answer.mode === 'string') setPolicy(answer);
        },
        () => {},
      );
      keepUntil(
        onRoute((route) => {
          if (route.taskId === live.current.request.currentRequestId) {
            setRequest((now) => ({ ...now, routeLine: routeLine(route) }));
          }
        }),
        cleanups,
      );
    }
    if (!stored.welcomed) {
      const welcome = window.setTimeout(() => {
        saveWelcomed();
        if (!engaged.current) setMoodState((now) => (now === 'greeting' ? 'idle' : now));
      }, WELCOME_MS);
      cleanups.push(() => window.clearTimeout(welcome));
    }
    stopShortcutAvailable().then(
      (available) => available === false && showNotice(SHORTCUT_OCCUPIED),
      () => {},
    );
    listConnections().then(
      (list) => setConnections(Array.isArray(list) ? list : []),
      () => showNotice(CONNECTIONS_FAILED),
    );
    keepUntil(onStopped(() => endRequest()), cleanups);
    keepUntil(onProgress((progress) => live.current.showProgress(progress)), cleanups);
    return () => cleanups.forEach((cleanup) => cleanup());
  }, [endRequest, showNotice, stored.welcomed]);

  useEffect(() => {
    sounds.setSoundSettings(settings.sound, settings.soundVolume);
  }, [settings.sound, settings.soundVolume]);

  // The window follows the layout: after every change of the two flags, and whenever the dock's size changes.
  const sendSize = useCallback((open: boolean, chatOpen: boolean, height: number | null) => {
    lastMeasuredHeight.current = height;
    resizePanel(open, !open && chatOpen, open ? null : height).catch(() => setNotice(PANEL_POSITION_FAILED));
  }, []);

  useEffect(() => {
    sendSize(panelOpen, dockChatOpen, dock.current ? dock.current.getBoundingClientRect().height : null);
  }, [panelOpen, dockChatOpen, sendSize]);

  const layout = useRef({ panelOpen, dockChatOpen });
  layout.current = { panelOpen, dockChatOpen };
  useEffect(() => {
    const element = dock.current;
    if (panelOpen || !element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const height = element.getBoundingClientRect().height;
      if (height === lastMeasuredHeight.current) return;
      sendSize(layout.current.panelOpen, layout.current.dockChatOpen, height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [panelOpen, sendSize]);

  // The page is ready for the shell once the first frame is drawn in its own fonts.
  useEffect(() => {
    if (!isNative || !root.current) return;
    whenRendered(root.current)
      .then(signalReady)
      .catch((reason) => console.warn('The ready signal did not reach the shell:', failureText(reason)));
  }, []);

  // What the page keeps between runs, written from the first render on: what was read back is
  // stored again in its cleaned form (a replaced conversation id, settings laid over the defaults).
  useEffect(() => {
    saveSettings(settings);
  }, [settings]);
  useEffect(() => {
    saveConversation(thread, messages);
  }, [thread, messages]);
  useEffect(() => {
    saveTasks(tasks);
  }, [tasks]);
  useEffect(() => {
    saveResults(results);
  }, [results]);
  useEffect(() => {
    saveDockPinned(dockPinned);
  }, [dockPinned]);

  // The theme and the calmer motion apply to the whole document.
  useEffect(() => {
    document.documentElement.dataset.theme = settings.theme;
  }, [settings.theme]);

  const collapse = useCallback(() => {
    setPanelOpen(false);
    setDockChatOpen(live.current.request.proposal !== null);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setPanelOpen(false);
        setDockChatOpen(false);
        return;
      }
      const isQ = event.code === 'KeyQ' || event.key.toLowerCase() === 'q';
      if (event.ctrlKey && event.altKey && isQ) {
        event.preventDefault();
        stop();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [stop]);

  // The dock's own behaviour.
  useEffect(() => {
    if (!dockPinned && dockChatOpen) setDockHeld(true);
  }, [dockPinned, dockChatOpen]);
  useEffect(() => () => window.clearTimeout(leaveTimer.current), []);

  const proposalWaits = request.proposal !== null;
  const dockState: DockState = {
    pinned: dockPinned,
    expanded: dockPinned
      ? dockChatOpen
      : pointerOver || dockHeld || request.busy || proposalWaits || notice !== '',
    togglePinned: () => {
      const pinned = !dockPinned;
      setDockPinned(pinned);
      if (pinned) setDockChatOpen(true);
    },
    toggleQuickChat: () => {
      if (!dockPinned) setDockHeld((held) => !held);
      setDockChatOpen((open) => !open);
    },
    pointerEnter: () => {
      window.clearTimeout(leaveTimer.current);
      setPointerOver(true);
    },
    pointerLeave: () => {
      window.clearTimeout(leaveTimer.current);
      leaveTimer.current = window.setTimeout(() => {
        setPointerOver(false);
        if (!dockPinned) {
          setDockHeld(false);
          setDockChatOpen(false);
        }
      }, DOCK_LEAVE_MS);
    },
  };

  const startDrag = (event: MouseEvent<HTMLElement>) => {
    if (!isNative || !startsWindowDrag(event)) return;
    startDragging().catch(() => {
      // A drag the window manager refuses simply does not happen.
    });
  };

  const view: ShellView = {
    native: isNative,
    tab,
    selectTab,
    notice,
    dismissNotice: () => setNotice(''),
    bubble,
    busy: request.busy,
    proposalWaits,
    desktopTaskId: request.desktopTaskId,
    progress: request.progress,
    connections,
    updateAvailable,
    openUpdate: () => {
      appOpenUpdate().catch((reason) => showNotice(failureText(reason)));
    },
    stop,
    intake,
    chooseFile: () => fileChooser.current?.click(),
    collapse,
    openFullMenu: () => setPanelOpen(true),
    startDrag,
    messages,
    proposal: request.proposal,
    routeLine: request.routeLine,
    persian: request.persian,
    policy,
    conversation,
    preferences: {
      settings,
      changeSettings: (change) => setSettings((now) => ({ ...now, ...change })),
      autostart,
      setAutostart,
      showNotice,
      clearConversation: conversation.deleteConversation,
    },
    keys,
  };

  const classes = ['app', isNative ? 'native' : 'preview', !panelOpen && 'collapsed', settings.reducedMotion && 'reduced'];
  return (
    <div ref={root} className={classes.filter(Boolean).join(' ')} dir="ltr" data-theme={settings.theme} data-mood={mood}>
      <input
        ref={fileChooser}
        type="file"
        hidden
        accept={FILE_CHOOSER_ACCEPT}
        aria-label="Attach a file"
        onChange={(event) => {
          const files = event.currentTarget.files;
          if (files) intake.accept([...files]);
          // Reset so the same file can be chosen again.
          event.currentTarget.value = '';
        }}
      />
      {panelOpen ? <FullPanel view={view} /> : <TopDock ref={dock} view={view} dock={dockState} />}
    </div>
  );
}
