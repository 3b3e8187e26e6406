import type { ChatMessage } from './stored-state';

// The conversation on screen, its id and its messages, changed only by the events below: the
// request, the keys screen and the conversation list each say what happened instead of handing over
// a new list, and the id and the messages change together.

export interface ChatLog {
  thread: string;
  messages: ChatMessage[];
}

export type ChatEvent =
  /** A message joins the conversation. */
  | { type: 'added'; message: ChatMessage }
  /** The conversation starts over, empty, under a new id. */
  | { type: 'cleared'; thread: string }
  /** Another conversation takes its place: one opened from the list, or the account's copy. */
  | { type: 'replaced'; thread: string; messages: ChatMessage[] };

export function nextChat(chat: ChatLog, event: ChatEvent): ChatLog {
  switch (event.type) {
    case 'added':
      return { ...chat, messages: [...chat.messages, event.message] };
    case 'cleared':
      return { thread: event.thread, messages: [] };
    case 'replaced':
      return { thread: event.thread, messages: event.messages };
  }
}
