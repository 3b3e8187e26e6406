import { CalendarDays, ChevronUp, KeyRound, MessageCircle, Settings, UserRound } from 'lucide-react';
import { Suspense, useEffect, useLayoutEffect, useRef, type ReactElement, type ReactNode } from 'react';
import { AccountPanel } from '../account/AccountPanel';
import { CompanionCaption, CompanionTop, ExploreWorld, QuickMoods, StageDecorations } from '../companion/CompanionParts';
import type { PhaseReport } from '../account/pairing';
import type { KeysScreen } from '../connections/useConnections';
import { useConversation } from '../conversation/context';
import { Notice, UpdateButton } from '../lib/controls';
import { lazyScreen } from '../lib/lazy-screen';
import { firstViewWhole } from '../lib/rendered';
import { ScreenBoundary } from '../lib/ScreenBoundary';
import { APP_VERSION } from '../lib/version';
import type { PreferencesView } from '../preferences/view';
import { useRequests } from '../request/context';
import { Pet } from '../pet/LazyPet';
import { holdPets } from '../pet/page-hold';
import { useConnectionList, useNotices, useShell } from '../state/contexts';
import { usePetLook } from '../state/pet-look';
import { SECTIONS, sectionOf, type SectionId } from '../state/navigation';
import { headerIntakeText } from './intake-text';
import { usePetSettings } from '../state/pet-settings';

// The panel starts on the account tab; the other tabs' screens come in chunks of their own, so the
// script the first view waits for is only what it draws. They are fetched once that view is whole,
// so that a tab's first showing finds its screen there: one fetched on demand shows the fallback and
// comes only after React's throttle (300 ms) has run out.
const ConversationTab = lazyScreen(() => import('../conversation/ConversationTab').then((module) => module.ConversationTab));
const KeysTab = lazyScreen(() => import('../connections/KeysTab').then((module) => module.KeysTab));
const ScheduleTab = lazyScreen(() => import('../day/ScheduleTab').then((module) => module.ScheduleTab));
const ResultsTab = lazyScreen(() => import('../day/ResultsTab').then((module) => module.ResultsTab));
const ToolsPanel = lazyScreen(() => import('../tools/ToolsPanel').then((module) => module.ToolsPanel));
const PreferencesScreen = lazyScreen(() => import('../preferences/Preferences').then((module) => module.PreferencesScreen));
const MoodWorld = lazyScreen(() => import('../companion/MoodWorld').then((module) => module.MoodWorld));
const TAB_SCREENS = [ConversationTab, KeysTab, ScheduleTab, ResultsTab, ToolsPanel, PreferencesScreen, MoodWorld];

const SECTION_ICONS: Record<SectionId, ReactNode> = {
  chat: <MessageCircle size={17} aria-hidden="true" />,
  calendar: <CalendarDays size={17} aria-hidden="true" />,
  connections: <KeyRound size={17} aria-hidden="true" />,
  account: <UserRound size={17} aria-hidden="true" />,
  settings: <Settings size={17} aria-hidden="true" />,
};

function TopBar() {
  const view = useShell();
  const { intake } = useConversation();
  const pet = usePetSettings();
  return (
    <header className={`topbar intake-${intake.phase}`} onMouseDown={view.startDrag} {...intake.dropTarget}>
      <button type="button" className="brand" onClick={() => view.selectTab('chat')}>
        <span className="brand-mark" aria-hidden="true">
          d.
        </span>
        Dorv <span className="version">v{APP_VERSION}</span>
      </button>
      <div className="header-intake" aria-live="polite">
        {intake.phase !== 'idle' && (
          <>
            <Pet mood="upload" intake={intake.phase} {...pet} />
            <span className="intake-label">{headerIntakeText(intake.phase)}</span>
          </>
        )}
      </div>
      <UpdateButton shown={view.updateAvailable} onOpen={view.openUpdate} />
      <p className="top-status">
        <span className="status-dot" aria-hidden="true" />
        {view.native ? 'On your desktop' : 'Interactive preview · no desktop access'}
      </p>
      <button type="button" className="icon-button" aria-label="Collapse Dorv" onClick={view.collapse}>
        <ChevronUp size={18} aria-hidden="true" />
      </button>
    </header>
  );
}

function Sidebar() {
  const view = useShell();
  const { connections } = useConnectionList();
  const active = sectionOf(view.tab).id;
  return (
    <nav className="sidebar" aria-label="Sections">
      <p className="side-title">YOUR LITTLE COMPANION</p>
      {SECTIONS.map((section) => (
        <button
          key={section.id}
          type="button"
          aria-current={section.id === active ? 'page' : undefined}
          aria-label={section.title}
          title={section.title}
          onClick={() => view.selectTab(section.id)}
        >
          {SECTION_ICONS[section.id]}
          <span>{section.title}</span>
          {section.id === 'connections' && connections.length > 0 && (
            <span className="badge">{connections.length}</span>
          )}
        </button>
      ))}
      <div className="side-bottom">
        <p>A little presence.</p>
        <p>Always your choice.</p>
        <p>Your keys. Your control.</p>
      </div>
    </nav>
  );
}

interface Screens {
  keys: KeysScreen;
  preferences: PreferencesView;
  onAccountPhase: PhaseReport;
}

// Every tab has its screen: a tab without a case here fails to compile.
function TabContent({ keys, preferences, onAccountPhase }: Screens): ReactElement {
  const view = useShell();
  const requests = useRequests();
  const { busy } = requests.state;
  switch (view.tab) {
    case 'chat':
      return <ConversationTab />;
    case 'connections':
      return <KeysTab screen={keys} />;
    case 'calendar':
      return <ScheduleTab />;
    case 'results':
      return <ResultsTab key={requests.state.creationRequest?.id} creationRequest={requests.state.creationRequest} />;
    case 'tools':
      return <ToolsTab />;
    case 'settings':
      return <PreferencesScreen native={view.native} busy={busy} preferences={preferences} />;
    case 'account':
      return <AccountPanel native={view.native} onPhase={onAccountPhase} />;
    case 'wardrobe':
      return <MoodWorld />;
  }
}

function ToolsTab() {
  const view = useShell();
  const requests = useRequests();
  const request = requests.state.toolRequest;
  return (
    <ToolsPanel
      native={view.native}
      request={request}
      busy={requests.state.busy}
      setBusy={requests.setBusy}
      onReceipt={(text) => requests.addReceipt(text, request?.title || 'Tool receipt')}
      onContinue={(text) => {
        requests.setComposer(text);
        view.selectTab('chat');
      }}
    />
  );
}

// In a screen's place while its chunk is on its way. The pets hold their frames meanwhile: on a
// software renderer each of their frames would be drawn before the screen's.
function ScreenLoading() {
  useLayoutEffect(holdPets, []);
  return null;
}

// The content column: the notice, the section's sub-tabs and the tab's screen, opened at its top.
function Content(screens: Screens) {
  const view = useShell();
  const { notice, dismissNotice } = useNotices();
  const section = sectionOf(view.tab);
  const column = useRef<HTMLElement>(null);
  // A tab opens at its top, not where the last one was left. This runs before any tab's own effects,
  // so a tab that brings something into view (the conversation's latest message) still does.
  useLayoutEffect(() => {
    const content = column.current;
    if (!content) return;
    content.scrollTop = 0;
    if (content.getBoundingClientRect().top < 0) content.scrollIntoView?.({ block: 'start', behavior: 'instant' });
  }, [view.tab]);
  return (
    <main ref={column} className="content" aria-label={section.title}>
      <Notice text={notice} onDismiss={dismissNotice} />
      {section.subTabs && (
        <div className="subtabs" role="tablist" aria-label={section.title}>
          {section.subTabs.map((sub) => (
            <button
              key={sub.id}
              type="button"
              role="tab"
              aria-selected={sub.id === view.tab}
              onClick={() => view.selectTab(sub.id)}
            >
              {sub.title}
            </button>
          ))}
        </div>
      )}
      <ScreenBoundary key={view.tab}>
        <Suspense fallback={<ScreenLoading />}>
          <TabContent {...screens} />
        </Suspense>
      </ScreenBoundary>
    </main>
  );
}

function Companion() {
  const { bubble } = useNotices();
  const pet = usePetSettings();
  const { mood, typing, reactionKey, poke } = usePetLook();
  const { state, stop } = useRequests();
  const view = useShell();
  return (
    <aside className="companion" aria-label="Companion">
      <CompanionTop />
      <div className="stage">
        {bubble && (
          <p className="speech-bubble cartoon" role="status">
            {bubble}
          </p>
        )}
        <StageDecorations />
        <span className="stage-glow" aria-hidden="true" />
        <Pet mood={mood} typing={typing} reactionKey={reactionKey} onPoke={poke} {...pet} />
      </div>
      <CompanionCaption busy={state.busy} />
      <QuickMoods />
      <div className="companion-footer">
        <ExploreWorld open={() => view.selectTab('wardrobe')} />
        {(state.busy || state.proposal !== null) && (
          <button type="button" className="text-button stop" onClick={stop}>
            Stop
          </button>
        )}
      </div>
    </aside>
  );
}

export function FullPanel(screens: Screens) {
  useEffect(() => {
    void firstViewWhole().then(() => {
      for (const screen of TAB_SCREENS) screen.preload();
    });
  }, []);
  return (
    <>
      <TopBar />
      <div className="workspace">
        <Sidebar />
        <Content {...screens} />
        <ScreenBoundary>
          <Companion />
        </ScreenBoundary>
      </div>
      <footer className="app-footer">
        <span>DESIGNED TO HELP. BUILT TO RESPECT.</span>
        <span>
          Local-first · Always in your control
        </span>
      </footer>
    </>
  );
}
