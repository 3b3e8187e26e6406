import { CalendarDays, ChevronUp, KeyRound, MessageCircle, Settings, UserRound } from 'lucide-react';
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { AccountPanel } from '../account/AccountPanel';
import { KeysTab } from '../connections/KeysTab';
import { PreferencesScreen } from '../preferences/Preferences';
import { APP_VERSION } from '../version';
import { SECTIONS, sectionOf, TAB_TITLES, type SectionId } from './navigation';
import { ConversationTab } from '../conversation/ConversationTab';
import { headerIntakeText, NotBuilt, Notice, UpdateButton } from './controls';
import type { ShellView } from './view';

const SECTION_ICONS: Record<SectionId, ReactNode> = {
  chat: <MessageCircle size={17} aria-hidden="true" />,
  calendar: <CalendarDays size={17} aria-hidden="true" />,
  connections: <KeyRound size={17} aria-hidden="true" />,
  account: <UserRound size={17} aria-hidden="true" />,
  settings: <Settings size={17} aria-hidden="true" />,
};

function TopBar({ view }: { view: ShellView }) {
  const { intake } = view;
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
            <div className="dorv-canvas" data-mood="upload" aria-hidden="true">
              <span className="loading">d</span>
            </div>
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

function Sidebar({ view }: { view: ShellView }) {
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
          onClick={() => view.selectTab(section.id)}
        >
          {SECTION_ICONS[section.id]}
          <span>{section.title}</span>
          {section.id === 'connections' && view.connections.length > 0 && (
            <span className="badge">{view.connections.length}</span>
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

function TabContent({ view }: { view: ShellView }) {
  switch (view.tab) {
    case 'chat':
      return <ConversationTab view={view} />;
    case 'connections':
      return <KeysTab screen={view.keys} />;
    case 'settings':
      return <PreferencesScreen native={view.native} busy={view.busy} preferences={view.preferences} />;
    case 'account':
      return <AccountPanel />;
    default:
      return <NotBuilt what={TAB_TITLES[view.tab]} />;
  }
}

function Content({ view }: { view: ShellView }) {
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
      <Notice text={view.notice} onDismiss={view.dismissNotice} />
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
      <TabContent view={view} />
    </main>
  );
}

function Companion({ view }: { view: ShellView }) {
  return (
    <aside className="companion" aria-label="Companion">
      <div className="stage">
        {view.bubble && (
          <p className="speech-bubble cartoon" role="status">
            {view.bubble}
          </p>
        )}
        <span className="stage-glow" aria-hidden="true" />
        <div className="dorv-canvas" aria-hidden="true">
          <span className="loading">d</span>
        </div>
      </div>
      <div className="companion-caption">
        <NotBuilt what="The companion pet" />
      </div>
      {(view.busy || view.proposalWaits) && (
        <div className="companion-footer">
          <button type="button" className="text-button stop" onClick={view.stop}>
            Stop
          </button>
        </div>
      )}
    </aside>
  );
}

export function FullPanel({ view }: { view: ShellView }) {
  return (
    <>
      <TopBar view={view} />
      <div className="workspace">
        <Sidebar view={view} />
        <Content view={view} />
        <Companion view={view} />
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
