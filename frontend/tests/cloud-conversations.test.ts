import { describe, expect, it } from 'vitest';
import { cloudPayload, readLoadAnswer } from '../src/conversation/cloud-conversations';
import { fromAccount, withFirst, without, type RecentEntry } from '../src/conversation/local-conversations';

const entry = (id: string): RecentEntry => ({ id, title: `Title ${id}` });
const ids = (list: RecentEntry[]) => list.map((item) => item.id);

describe('the eight places of the recent list', () => {
  it.each([
    ['a new entry goes first', [...'abc'].map(entry), entry('x'), ['x', 'a', 'b', 'c']],
    ['an older entry of the same id leaves', [...'abc'].map(entry), entry('b'), ['b', 'a', 'c']],
    ['the oldest leaves past eight', [...'abcdefgh'].map(entry), entry('x'), [...'xabcdefg']],
  ])('%s', (_, list, first, expected) => {
    expect(ids(withFirst(list, first))).toEqual(expected);
  });

  it('takes at most eight of the account’s list, and removes one by id', () => {
    expect(ids(fromAccount([...'abcdefghij'].map(entry)))).toEqual([...'abcdefgh']);
    expect(ids(without([...'abc'].map(entry), 'b'))).toEqual(['a', 'c']);
  });
});

describe('what goes to and comes from the account', () => {
  it('saves the non-blank messages, the last 30, each cut to 1,200 characters', () => {
    const messages = Array.from({ length: 40 }, (_, index) => ({ id: `${index}`, role: 'user' as const, text: index === 39 ? 'é'.repeat(1300) : index % 4 === 0 ? ' \t' : `m${index}` }));
    const payload = cloudPayload(messages);
    expect(payload.messages).toHaveLength(30);
    expect(payload.messages.at(-1)?.text).toBe('é'.repeat(1200));
    expect(payload.messages.every((message) => message.text.trim() !== '')).toBe(true);
    expect(payload.title).toBe('Conversation');
  });

  it.each([
    ['not an object', 'text', { context: '', others: [], chat: undefined }],
    ['a chat without messages', { chat: { id: 'c1', title: '' }, memory: 7 }, { context: '', others: [], chat: undefined, chatId: 'c1', chatTitle: 'Conversation' }],
    ['others converted to text', { others: [{ id: 5, title: true }, { id: 'x' }, null], memory: 'tea' }, { context: 'tea', others: [{ id: '5', title: 'true' }] }],
  ])('reads a load answer that is %s', (_, answer, expected) => {
    expect(readLoadAnswer(answer)).toMatchObject(expected);
  });
});
