import { describe, expect, it } from 'vitest';
import { nextChat, type ChatEvent, type ChatLog } from '../../src/state/chat-log';
import type { ChatMessage } from '../../src/state/stored-state';

const said = (text: string): ChatMessage => ({ id: `m-${text}`, role: 'assistant', text });

describe('the conversation after its events', () => {
  const start: ChatLog = { thread: 'first-thread', messages: [said('hello')] };
  it.each<{ name: string; events: ChatEvent[]; thread: string; texts: string[] }>([
    {
      name: 'messages told one after another between renders all join, in order',
      events: [
        { type: 'added', message: said('one') },
        { type: 'added', message: said('two') },
      ],
      thread: 'first-thread',
      texts: ['hello', 'one', 'two'],
    },
    { name: 'clearing starts an empty conversation under the new id', events: [{ type: 'cleared', thread: 'fresh-thread' }], thread: 'fresh-thread', texts: [] },
    {
      name: 'an opened conversation takes the place of the one shown, and a later message joins it',
      events: [
        { type: 'replaced', thread: 'opened-thread', messages: [said('from the account')] },
        { type: 'added', message: said('next') },
      ],
      thread: 'opened-thread',
      texts: ['from the account', 'next'],
    },
  ])('$name', ({ events, thread, texts }) => {
    const after = events.reduce(nextChat, start);
    expect(after.thread).toBe(thread);
    expect(after.messages.map((m) => m.text)).toEqual(texts);
    expect(start.messages.map((m) => m.text)).toEqual(['hello']);
  });
});
