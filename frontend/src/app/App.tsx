import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { CompanionContext, type CompanionValue } from '../companion/context';
import { useMoodChime } from '../companion/useMoodChime';
import { usePetReaction } from '../companion/usePetReaction';
import { WAKE_BUBBLE_MS, wakeText } from '../companion/wake-text';
import { useConnections } from '../connections/useConnections';
import { DayContext } from '../day/context';
import { useDayPlanner } from '../day/useDayPlanner';
import { ConversationContext, type ConversationValue } from '../conversation/context';
import { FREE_KEY_PAGE } from '../shell/links';
import { useConversations } from '../conversation/useConversations';
import { FILE_CHOOSER_ACCEPT } from '../intake/classify';
import { useIntake } from '../intake/useIntake';
import { failureText } from '../lib/failure';
import { firstViewDrawn, whenRendered } from '../lib/rendered';
import { RequestContext } from '../request/context';
import { useRequest, useRequestStore, type LayoutControl } from '../request/useRequest';
import { appOpenLink, appOpenUpdate } from '../shell/commands';
import { isNative, signalReady, startDragging } from '../shell/core';
import { sounds } from '../sound/index';
import { useConnectionSource } from '../state/connection-list';
import { ConnectionsContext, NoticesContext, SettingsContext, ShellContext, type ShellValue } from '../state/contexts';
import { PetLookContext } from '../state/pet-look';
import type { TabId } from '../state/navigation';
import { changeMood } from '../state/mood';
import { chosenMood, REACTION_END_MOOD } from '../state/mood-rules';
import { reportLostSettingsTo } from '../state/storage';
import { rootAttributes } from './first-look';
import { tellShellTheLook } from './shell-look';
import type { InitialState } from './first-view';
import { Layout } from './Layout';
import { useStartup } from './startup';
import { useTyping } from './useTyping';
import { useAccountPhase } from './useAccountPhase';
import { useDock } from './useDock';
import { useFrame } from './useFrame';
import { useKept } from './useKept';
import { useReported } from './useReported';
import { useVoice } from './useVoice';
import { useWindowSize } from './useWindowSize';
import { startsWindowDrag } from './view';

function startDrag(event: MouseEvent<HTMLElement>) {
  if (!isNative || !startsWindowDrag(event)) return;
  startDragging().catch(() => {
    // A drag the window manager refuses simply does not happen.
  });
}

/** The shell: the state every screen shares, the start-up, and the providers the screens read it from. */
export function App({ initial }: { initial: InitialState }) {
  const { stored } = initial;
  const [frame, control] = useFrame(stored.dockPinned);
  const { tab, panelOpen, dockChatOpen, dockPinned, notice } = frame;
  const { setTab, setPanelOpen, setDockChatOpen, setDockPinned, setNotice, showNotice, openChat } = control;
  const { settings, changeSettings, chat, tellChat, day: records, tellDay, forgetRemoved } = useKept(initial, dockPinned);
  const { messages } = chat;
  const connections = useConnectionSource();
  const { policy, setPolicy, autostart, setAutostart, updateAvailable, setUpdateAvailable } = useReported();
  const [earlier, setEarlier] = useState('');

  const dock = useRef<HTMLElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const fileChooser = useRef<HTMLInputElement>(null);
  const soundOn = useRef(settings.sound);
  soundOn.current = settings.sound;

  useLayoutEffect(() => {
    reportLostSettingsTo(showNotice);
    return () => reportLostSettingsTo(undefined);
  }, [showNotice]);

  const { notices, bubble, mood, endWelcome, engaged } = useVoice(stored.welcomed, control);
  const { setMood } = notices;

  const selectTab = useCallback((next: TabId) => {
    sounds.playEffect('tap', soundOn.current);
    setTab(next);
  }, [setTab]);

  const store = useRequestStore();
  const { busy, proposal } = store.state;
  const intake = useIntake({ busy, reducedMotion: settings.reducedMotion, onError: showNotice });
  const layout: LayoutControl = { panelOpen, setPanelOpen, setDockChatOpen, selectTab };
  const requests = useRequest(store, {
    layout,
    notices,
    connections,
    policy,
    records: { messages, tasks: records.tasks, tellChat, tellDay },
    intake,
    play: (effect) => sounds.playEffect(effect, soundOn.current),
    // The account hands out a context from earlier conversations; until then there is none.
    earlier,
  });
  const { stop } = requests;
  const typing = useTyping(requests.composer);
  const openDockChat = useCallback(() => setDockChatOpen(true), [setDockChatOpen]);
  const playSuccess = useCallback(() => sounds.playEffect('success', soundOn.current), []);
  const day = useDayPlanner({
    day: records,
    tellDay,
    requests,
    connections: connections.list.length,
    intake: intake.phase,
    openChat,
    openDockChat,
    playSuccess,
  });
  // The account's first load waits for the conversations, which are built from the account's flag.
  const loadCloud = useRef(() => {});
  const account = useAccountPhase({ notices, selectTab: setTab, connections, onFirstConnected: () => loadCloud.current() });
  const local = useConversations({
    chat,
    tellChat,
    busy,
    notices,
    selectTab,
    accountConnected: account.accountConnected,
    setEarlier,
    forgetRequests: (gone) => {
      tellDay({ type: 'forgotten', messages: gone });
      forgetRemoved();
    },
  });
  loadCloud.current = () => void local.loadAfterPairing();

  // A click on a pet plays a short reaction, unless the shell is busy or a proposal waits.
  const { reaction, click: poke } = usePetReaction(
    busy || proposal !== null,
    () => notices.showBubble(wakeText(requests.composer, store.state.persian), WAKE_BUBBLE_MS),
    () => changeMood(setMood, REACTION_END_MOOD),
  );
  const shownMood = reaction?.mood ?? mood;
  useMoodChime(shownMood);
  const chooseMood = useCallback((next: string) => changeMood(setMood, chosenMood(next)), [setMood]);
  const companion = useMemo<CompanionValue>(
    () => ({ mood, shown: shownMood, reaction, choose: chooseMood, poke }),
    [mood, shownMood, reaction, chooseMood, poke],
  );

  const keys = useConnections({
    connections,
    policy,
    setPolicy,
    requests,
    chat: { messages, tellChat },
    notices,
    openConversation: control.openConversation,
  });

  useStartup({
    settings,
    welcomed: stored.welcomed,
    engaged,
    endWelcome,
    setUpdateAvailable,
    setAutostart,
    setPolicy,
    refreshConnections: connections.refresh,
    showNotice,
    requests,
  });

  useEffect(() => {
    sounds.setSoundSettings(settings.sound, settings.soundVolume);
  }, [settings.sound, settings.soundVolume]);

  useWindowSize(panelOpen, dockChatOpen, dock, setNotice);

  // The page is ready for the shell once the first frame is drawn in its own fonts; what was left
  // for later (the pet) starts after that.
  useEffect(() => {
    if (!root.current) return;
    const drawn = whenRendered(root.current);
    if (!isNative) {
      void drawn.then(firstViewDrawn);
      return;
    }
    drawn
      .then(signalReady)
      .catch((reason) => console.warn('The ready signal did not reach the shell:', failureText(reason)))
      .finally(firstViewDrawn);
  }, []);

  // The theme applies to the whole document; the program keeps the look for the next start.
  useEffect(() => {
    document.documentElement.dataset.theme = settings.theme;
  }, [settings.theme]);
  useEffect(() => {
    if (isNative) tellShellTheLook();
  }, [settings.theme, settings.reducedMotion]);

  const proposalWaits = proposal !== null;
  const proposalNow = useRef(proposalWaits);
  proposalNow.current = proposalWaits;
  const collapse = useCallback(() => control.collapse(proposalNow.current), [control]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        control.close();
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
  }, [stop, control]);

  const dockState = useDock({
    pinned: dockPinned,
    setPinned: setDockPinned,
    chatOpen: dockChatOpen,
    setChatOpen: setDockChatOpen,
    needsAttention: busy || proposalWaits || notice !== '',
    element: dock,
  });

  // Each value a context hands out is a new object only when something in it changed: what reads
  // it (a memoised part, an effect that depends on it) sees a change only when there is one.
  const openFullMenu = useCallback(() => setPanelOpen(true), [setPanelOpen]);
  const openUpdate = useCallback(() => {
    appOpenUpdate().catch((reason) => showNotice(failureText(reason)));
  }, [showNotice]);
  const chooseFile = useCallback(() => fileChooser.current?.click(), []);
  const shell = useMemo<ShellValue>(
    () => ({ native: isNative, tab, selectTab, collapse, openFullMenu, startDrag, updateAvailable, openUpdate, chooseFile }),
    [tab, selectTab, collapse, openFullMenu, updateAvailable, openUpdate, chooseFile],
  );
  const settingsValue = useMemo(() => ({ settings, changeSettings }), [settings, changeSettings]);
  const connectionsValue = useMemo(() => ({ connections: connections.list, policy }), [connections.list, policy]);
  const dismissNotice = useCallback(() => setNotice(''), [setNotice]);
  const noticesValue = useMemo(() => ({ notice, dismissNotice, showNotice, bubble }), [notice, dismissNotice, showNotice, bubble]);
  const openKeyPage = useCallback(() => {
    appOpenLink(FREE_KEY_PAGE).catch((failure) => showNotice(failureText(failure)));
  }, [showNotice]);
  const { recent, newConversation, deleteConversation, openRecent } = local;
  const { accountConnected } = account;
  const conversation = useMemo<ConversationValue>(
    () => ({ messages, recent, newConversation, deleteConversation, openRecent, accountConnected, openKeyPage, intake }),
    [messages, recent, newConversation, deleteConversation, openRecent, accountConnected, openKeyPage, intake],
  );
  const reactionKey = reaction?.nonce;
  const petLook = useMemo(() => ({ mood: shownMood, typing, reactionKey, poke }), [shownMood, typing, reactionKey, poke]);
  const preferences = useMemo(
    () => ({ settings, changeSettings, autostart, setAutostart, showNotice, clearConversation: deleteConversation }),
    [settings, changeSettings, autostart, setAutostart, showNotice, deleteConversation],
  );

  const look = { native: isNative, panelOpen, reducedMotion: settings.reducedMotion, theme: settings.theme, mood };
  return (
    <div ref={root} dir="ltr" {...rootAttributes(look)}>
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
      <ShellContext.Provider value={shell}>
        <SettingsContext.Provider value={settingsValue}>
          <ConnectionsContext.Provider value={connectionsValue}>
            <NoticesContext.Provider value={noticesValue}>
              <RequestContext.Provider value={requests}>
                <ConversationContext.Provider value={conversation}>
                  <DayContext.Provider value={day}>
                  <PetLookContext.Provider value={petLook}>
                  <CompanionContext.Provider value={companion}>
                    <Layout
                      panelOpen={panelOpen}
                      dockRef={dock}
                      dock={dockState}
                      keys={keys}
                      preferences={preferences}
                      onAccountPhase={account.onPhase}
                    />
                  </CompanionContext.Provider>
                  </PetLookContext.Provider>
                  </DayContext.Provider>
                </ConversationContext.Provider>
              </RequestContext.Provider>
            </NoticesContext.Provider>
          </ConnectionsContext.Provider>
        </SettingsContext.Provider>
      </ShellContext.Provider>
    </div>
  );
}
