import { messagesFrom, KEPT_MESSAGES, type ChatMessage } from '../state/stored-state';
import { readStoredJson, STORAGE_KEYS, writeStoredJson } from '../state/storage';
import { cutToCharacters } from '../rules/index';

// Earlier conversations, newest first, so that a person can go back to one. Those kept on this
// computer keep what the current conversation keeps and are stored here; those listed by the Dorv
// account carry no messages (they are loaded when opened) and live only in the page.
//
// The eight places are shared so that an account's list never costs a conversation that exists
// only on this computer: when the list is over eight, the last entries from the account leave
// first, and a conversation kept here leaves only when all eight are kept here.

export const RECENT_LIMIT = 8;
export const TITLE_CHARACTERS = 80;
const STORAGE_KEY = STORAGE_KEYS.conversations;

export interface SavedConversation {
  id: string;
  title: string;
  /** Absent for a conversation that only the account holds. */
  messages?: ChatMessage[];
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
    recent.flatMap(({ id, title, messages }) =>
      messages ? [{ id, title, messages: messages.slice(-KEPT_MESSAGES).map(({ id, role, text }) => ({ id, role, text })) }] : [],
    ),
  );
}

/** At most eight entries: over that, the last of the account's entries go first, then the last kept here. */
export function fitRecent(recent: readonly SavedConversation[]): SavedConversation[] {
  const list = [...recent];
  while (list.length > RECENT_LIMIT) {
    let leaving = list.length - 1;
    for (let index = list.length - 1; index >= 0; index -= 1) {
      if (!list[index].messages) {
        leaving = index;
        break;
      }
    }
    list.splice(leaving, 1);
  }
  return list;
}

/**
 * The list with `entry` in front and an older entry of the same id gone. An entry from the account
 * takes over the messages kept here for the same id, so that moving it never loses them.
 */
export function withFirst(recent: readonly SavedConversation[], entry: SavedConversation): SavedConversation[] {
  const kept = entry.messages ?? recent.find((other) => other.id === entry.id)?.messages;
  const first = kept ? { ...entry, messages: kept } : { id: entry.id, title: entry.title };
  return fitRecent([first, ...recent.filter((other) => other.id !== entry.id)]);
}

/** The account's entries added after those already listed; an entry already listed stays as it is. */
export function withAccountEntries(recent: readonly SavedConversation[], entries: readonly { id: string; title: string }[]): SavedConversation[] {
  const listed = new Set(recent.map((entry) => entry.id));
  const added: SavedConversation[] = [];
  for (const { id, title } of entries) {
    if (listed.has(id)) continue;
    listed.add(id);
    added.push({ id, title });
  }
  return fitRecent([...recent, ...added]);
}

export const without = (recent: readonly SavedConversation[], id: string) => recent.filter((entry) => entry.id !== id);
