import type { MouseEvent } from 'react';
import type { Conversation } from '../conversation/useConversation';
import type { KeysScreen } from '../connections/useConnections';
import type { Intake } from '../intake/useIntake';
import type { PreferencesView } from '../preferences/view';
import type { Policy, Proposal, Slot } from '../shell/types';
import type { ChatMessage } from './stored-state';
import type { TabId } from './navigation';

/** What both layouts show and the handlers they call; the shell owns all of it. */
export interface ShellView {
  native: boolean;
  tab: TabId;
  selectTab: (tab: TabId) => void;
  notice: string;
  dismissNotice: () => void;
  bubble: string;
  busy: boolean;
  proposalWaits: boolean;
  /** The task id of the request that drives the desktop agent, or none. */
  desktopTaskId: string | null;
  progress: string;
  connections: Slot[];
  updateAvailable: boolean;
  openUpdate: () => void;
  stop: () => void;
  intake: Intake;
  chooseFile: () => void;
  collapse: () => void;
  openFullMenu: () => void;
  startDrag: (event: MouseEvent<HTMLElement>) => void;
  messages: ChatMessage[];
  proposal: Proposal | null;
  routeLine: string;
  persian: boolean;
  policy: Policy;
  conversation: Conversation;
  preferences: PreferencesView;
  keys: KeysScreen;
}

// Presses on controls belong to the controls; elsewhere on a drag area they move the window.
export function startsWindowDrag(event: MouseEvent<HTMLElement>, alsoExcept = ''): boolean {
  if (event.button !== 0) return false;
  const target = event.target as Element | null;
  return !target?.closest(`button, a, input, textarea, select, [data-no-drag]${alsoExcept}`);
}
