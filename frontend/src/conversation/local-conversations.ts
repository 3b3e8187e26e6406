import type { ChatMessage } from '../state/stored-state';
import { removeStored, STORAGE_KEYS } from '../state/storage';
import { cutToCharacters } from '../rules/index';

// Earlier conversations, newest first, so that a person can go back to one. The list holds names
// only and lives in the page: a conversation's messages are kept by the Dorv account, never in a
// second copy on this computer, so that deleting a conversation leaves nothing of it behind.

export const RECENT_LIMIT = 8;
export const TITLE_CHARACTERS = 80;

export interface RecentEntry {
  id: string;
  title: string;
}

/** The first user message's text cut to 80 characters, or "Conversation". */
export function conversationTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((message) => message.role === 'user');
  const title = first ? cutToCharacters(first.text, TITLE_CHARACTERS) : '';
  return title.trim() === '' ? 'Conversation' : title;
}

/** Earlier builds kept whole conversations under this key; whatever they left there is removed. */
export function forgetStoredConversations(): void {
  removeStored(STORAGE_KEYS.earlierConversations);
}

/** The list with `entry` in front, an older entry of the same id gone, at most eight. */
export function withFirst(recent: readonly RecentEntry[], entry: RecentEntry): RecentEntry[] {
  return [entry, ...recent.filter((other) => other.id !== entry.id)].slice(0, RECENT_LIMIT);
}

/** The account's list as the page shows it: at most eight. */
export const fromAccount = (entries: readonly RecentEntry[]): RecentEntry[] => entries.slice(0, RECENT_LIMIT);

export const without = (recent: readonly RecentEntry[], id: string) => recent.filter((entry) => entry.id !== id);
