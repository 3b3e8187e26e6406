import type { SetStateAction } from 'react';
import type { TabId } from '../state/navigation';

// The frame around the screens as one pure step: the tab, the full panel or the dock, the dock's chat
// and pin, and the notice, which opens the dock's chat to be read. They change together (a notice
// opens the chat, a collapse closes the panel and settles the chat), so one step keeps them in line;
// the sound of a tap, the window's size and what is stored happen at the edge (App).

export interface Frame {
  tab: TabId;
  panelOpen: boolean;
  dockChatOpen: boolean;
  dockPinned: boolean;
  notice: string;
}

export const firstFrame = (dockPinned: boolean): Frame => ({ tab: 'account', panelOpen: true, dockChatOpen: false, dockPinned, notice: '' });

export type FrameEvent =
  | { type: 'tab'; tab: TabId }
  | { type: 'panel'; open: boolean }
  /** The dock's own toggles hand over a change of the flag they have not seen yet. */
  | { type: 'dockChat'; open: SetStateAction<boolean> }
  | { type: 'pinned'; pinned: boolean }
  /** The notice's text alone, or the text shown: the dock's chat opens so it can be read. */
  | { type: 'notice'; text: string; show: boolean }
  /** The conversation: on its tab only, or with the panel and the dock's chat open too. */
  | { type: 'chat'; withDock: boolean }
  /** The conversation in the dock's chat, the panel as it is. */
  | { type: 'conversation' }
  /** Back to the dock; its chat stays open only while a proposal waits there. */
  | { type: 'collapse'; proposalWaits: boolean }
  /** Escape: the panel and the dock's chat both close. */
  | { type: 'close' };

/** The frame after an event; the same object when nothing changed, so React skips the render. */
export function nextFrame(now: Frame, event: FrameEvent): Frame {
  switch (event.type) {
    case 'tab':
      return changed(now, { tab: event.tab });
    case 'panel':
      return changed(now, { panelOpen: event.open });
    case 'dockChat':
      return changed(now, { dockChatOpen: typeof event.open === 'function' ? event.open(now.dockChatOpen) : event.open });
    case 'pinned':
      return changed(now, { dockPinned: event.pinned });
    case 'notice':
      return changed(now, event.show ? { notice: event.text, dockChatOpen: true } : { notice: event.text });
    case 'chat':
      return changed(now, event.withDock ? { tab: 'chat', panelOpen: true, dockChatOpen: true } : { tab: 'chat' });
    case 'conversation':
      return changed(now, { tab: 'chat', dockChatOpen: true });
    case 'collapse':
      return changed(now, { panelOpen: false, dockChatOpen: event.proposalWaits });
    case 'close':
      return changed(now, { panelOpen: false, dockChatOpen: false });
  }
}

function changed(now: Frame, change: Partial<Frame>): Frame {
  const keys = Object.keys(change) as (keyof Frame)[];
  return keys.every((key) => Object.is(now[key], change[key])) ? now : { ...now, ...change };
}
