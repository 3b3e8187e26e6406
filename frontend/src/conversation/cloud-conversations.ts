import { cutToCharacters } from '../rules/index';
import { isFields } from '../shell/answers';
import type { Turn } from '../shell/types';
import { KEPT_MESSAGE_CHARACTERS, newId, type ChatMessage } from '../state/stored-state';
import { conversationTitle } from './local-conversations';

// What travels between the page and the conversations kept in the Dorv account.

export const SAVED_MESSAGES = 30;
export const SAVED_CHARACTERS = 1200;
export const AUTO_SAVE_MS = 1500;

export interface CloudEntry {
  id: string;
  title: string;
}

/** A `chat_load` answer as the page reads it; anything malformed reads as absent. */
export interface LoadedChat {
  /** The earlier-conversations context: `memory` when it is a string, else empty. */
  context: string;
  /** The account's further conversations that have both an id and a title. */
  others: CloudEntry[];
  /** The conversation loaded, with its messages, when the answer has both. */
  chat?: CloudEntry & { messages: ChatMessage[] };
  /** The loaded conversation's id, even without a message list. */
  chatId?: string;
  chatTitle: string;
}

/** The `chat_save` payload: the title, and the last 30 messages that are not blank, each cut to 1,200 characters. */
export function cloudPayload(messages: readonly ChatMessage[]): { title: string; messages: Turn[] } {
  const kept = messages
    .filter((message) => message.text.trim() !== '')
    .slice(-SAVED_MESSAGES)
    .map(({ role, text }) => ({ role, text: cutToCharacters(text, SAVED_CHARACTERS) }));
  return { title: conversationTitle(messages), messages: kept };
}


function loadedMessages(value: unknown): ChatMessage[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value
    .filter((entry) => isFields(entry) && (entry.role === 'user' || entry.role === 'assistant') && typeof entry.text === 'string')
    .map((entry) => ({ id: newId(), role: entry.role as Turn['role'], text: cutToCharacters(entry.text as string, KEPT_MESSAGE_CHARACTERS) }));
}

export function readLoadAnswer(answer: unknown): LoadedChat {
  const record = isFields(answer) ? answer : {};
  const others = Array.isArray(record.others)
    ? record.others.filter((entry) => isFields(entry) && entry.id != null && entry.title != null).map((entry) => ({ id: String(entry.id), title: String(entry.title) }))
    : [];
  const chat = isFields(record.chat) ? record.chat : {};
  const chatId = typeof chat.id === 'string' && chat.id !== '' ? chat.id : undefined;
  const chatTitle = typeof chat.title === 'string' && chat.title.trim() !== '' ? chat.title : 'Conversation';
  const messages = loadedMessages(record.messages);
  return {
    context: typeof record.memory === 'string' ? record.memory : '',
    others,
    chat: chatId && messages ? { id: chatId, title: chatTitle, messages } : undefined,
    chatId,
    chatTitle,
  };
}
