import type { Intake } from '../intake/useIntake';
import { required } from '../state/contexts';
import type { ChatMessage } from '../state/stored-state';
import type { RecentEntry } from './local-conversations';

/** The conversation's log, the earlier conversations to go back to and the next request's file. */
export interface ConversationValue {
  messages: ChatMessage[];
  recent: RecentEntry[];
  newConversation: () => void;
  deleteConversation: () => void;
  openRecent: (id: string) => void;
  /** The desktop is paired with the account: the first steps give way to the suggestions. */
  accountConnected: boolean;
  openKeyPage: () => void;
  intake: Intake;
}

export const [ConversationContext, useConversation] = required<ConversationValue>('The conversation');
