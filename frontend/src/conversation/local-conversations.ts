import { messagesFrom, KEPT_MESSAGES, type ChatMessage } from '../state/stored-state';
import { readStoredJson, STORAGE_KEYS, writeStoredJson } from '../state/storage';
import { cutToCharacters } from '../rules/index';

// Earlier conversations kept on this computer, newest first, so that a person can go back to one
// without an account. Each keeps what the current conversation keeps.

export const RECENT_LIMIT = 8;
export const TITLE_CHARACTERS = 80;
const STORAGE_KEY = STORAGE_KEYS.conversations;

export interface SavedConversation {
  id: string;
  title: string;
  messages: ChatMessage[];
}

/** The first user message's text cut to 80 characters, or "Conversation". */
export function conversationTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((message) => message.role === 'user');
  const title = first ? cutToCharacters(first.text, TITLE_CHARACTERS) : '';
  return title.trim() === '' ? 'Conversation' : title;
}

export function loadRecent(): SavedConversation[] {
  const stored = readStoredJson(STORAGE_KEY);
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((entry) => typeof entry?.id === 'string' && typeof entry?.title === 'string')
    .slice(0, RECENT_LIMIT)
    .map((entry) => ({ id: entry.id, title: entry.title, messages: messagesFrom(entry.messages) }));
}

export function saveRecent(recent: readonly SavedConversation[]): void {
  writeStoredJson(
    STORAGE_KEY,
    recent.slice(0, RECENT_LIMIT).map((entry) => ({
      id: entry.id,
      title: entry.title,
      messages: entry.messages.slice(-KEPT_MESSAGES).map(({ id, role, text }) => ({ id, role, text })),
    })),
  );
}

/** The list with `entry` in front, an older entry of the same id gone, at most eight. */
export function withFirst(recent: readonly SavedConversation[], entry: SavedConversation): SavedConversation[] {
  return [entry, ...recent.filter((other) => other.id !== entry.id)].slice(0, RECENT_LIMIT);
}

export const without = (recent: readonly SavedConversation[], id: string) => recent.filter((entry) => entry.id !== id);
