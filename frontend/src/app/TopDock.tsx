import { ChevronDown, Menu, MessageSquare, Pin, PinOff } from 'lucide-react';
import { forwardRef } from 'react';
import { useConversation } from '../conversation/context';
import { QuickChat } from '../conversation/QuickChat';
import { StopButton, UpdateButton } from '../lib/controls';
import { ScreenBoundary } from '../lib/ScreenBoundary';
import { useRequests } from '../request/context';
import type { RequestState } from '../request/machine';
import { Pet } from '../pet/LazyPet';
import { useNotices, useShell } from '../state/contexts';
import { usePetLook } from '../state/pet-look';
import { dockIntakeText } from './intake-text';
import { usePetSettings } from '../state/pet-settings';
import { startsWindowDrag } from './view';

export interface DockState {
  pinned: boolean;
  expanded: boolean;
  togglePinned: () => void;
  toggleQuickChat: () => void;
  pointerEnter: () => void;
  pointerLeave: () => void;
}

function summaryLine(request: RequestState): string {
  if (request.proposal !== null) return 'Your approval, please';
  if (request.busy) return request.progress || 'Working on your request…';
  return 'Right here, whenever you need me';
}

export const TopDock = forwardRef<HTMLElement, { dock: DockState }>(function TopDock({ dock }, ref) {
  const view = useShell();
  const { intake } = useConversation();
  const { bubble } = useNotices();
  const { state: request, stop } = useRequests();
  const pet = usePetSettings();
  const { mood, typing, reactionKey, poke } = usePetLook();
  const stoppable = request.busy || request.proposal !== null;
  const classes = [
    'top-dock',
    `intake-${intake.phase}`,
    dock.expanded && 'chat-expanded',
    dock.pinned ? 'dock-pinned' : 'dock-auto',
  ].filter(Boolean);
  return (
    <section
      ref={ref}
      className={classes.join(' ')}
      aria-label="Dorv top dock"
      onMouseEnter={dock.pointerEnter}
      onMouseLeave={dock.pointerLeave}
      {...intake.dropTarget}
    >
      <div
        className="dock-header"
        onMouseDown={(event) => {
          if (startsWindowDrag(event, ', .dock-pet')) view.startDrag(event);
        }}
      >
        <UpdateButton shown={view.updateAvailable} onOpen={view.openUpdate} />
        {stoppable && <StopButton label="Stop desktop task" onStop={stop} />}
        <div className="dock-pet">
          {bubble && <p className="speech-bubble cartoon">{bubble}</p>}
          <ScreenBoundary fallback={null}>
            <Pet mood={mood} typing={typing} intake={intake.phase} reactionKey={reactionKey} onPoke={poke} {...pet} />
          </ScreenBoundary>
        </div>
        <button type="button" className="dock-summary" aria-label="Toggle quick chat" onClick={dock.toggleQuickChat}>
          <strong>Dorv</strong>
          <span className="status-dot" aria-hidden="true" />
          <span className="fine">{summaryLine(request)}</span>
        </button>
        <button type="button" className="icon-button" aria-label="Toggle quick chat panel" onClick={dock.toggleQuickChat}>
          {dock.expanded ? <ChevronDown size={17} aria-hidden="true" /> : <MessageSquare size={17} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className={`icon-button${dock.pinned ? ' pinned' : ''}`}
          aria-label={dock.pinned ? 'Menu stays open' : 'Hide menu until the pointer is here'}
          aria-pressed={dock.pinned}
          onClick={dock.togglePinned}
        >
          {dock.pinned ? <Pin size={16} aria-hidden="true" /> : <PinOff size={16} aria-hidden="true" />}
        </button>
        <button type="button" className="icon-button" aria-label="Open full menu" onClick={view.openFullMenu}>
          <Menu size={17} aria-hidden="true" />
        </button>
        {stoppable && <StopButton label="Stop task" onStop={stop} />}
      </div>
      {intake.phase !== 'idle' && (
        <p className="intake-label" role="status">
          {dockIntakeText(intake.phase)}
        </p>
      )}
      {dock.expanded && (
        <ScreenBoundary>
          <QuickChat expanded={dock.expanded} />
        </ScreenBoundary>
      )}
    </section>
  );
});
