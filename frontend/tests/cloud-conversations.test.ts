import { describe, expect, it } from 'vitest';
import { cloudPayload, readLoadAnswer } from '../src/conversation/cloud-conversations';
import { fitRecent, withAccountEntries, withFirst, type SavedConversation } from '../src/conversation/local-conversations';

const here = (id: string): SavedConversation => ({ id, title: id, messages: [{ id: `${id}-m`, role: 'user', text: id }] });
const account = (id: string): SavedConversation => ({ id, title: id });
const ids = (list: SavedConversation[]) => list.map((entry) => entry.id);

describe('the eight places of the recent list', () => {
  it.each([
    ['the account’s last entries leave first', [here('a'), account('x'), here('b'), account('y'), here('c'), here('d'), here('e'), here('f'), here('g')], ['a', 'x', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['with only conversations kept here, the oldest leaves', [...'abcdefghi'].map(here), [...'abcdefgh']],
    ['eight or fewer stay as they are', [account('x'), here('a')], ['x', 'a']],
  ])('%s', (_, list, expected) => {
    expect(ids(fitRecent(list))).toEqual(expected);
  });

  it('adds the account’s entries after those listed, once each, without touching one kept here', () => {
    const list = withAccountEntries([here('a'), here('b')], [
      { id: 'b', title: 'Renamed' },
      { id: 'x', title: 'X' },
      { id: 'x', title: 'X again' },
    ]);
    expect(list).toEqual([here('a'), here('b'), { id: 'x', title: 'X' }]);
  });

  it('moving an account entry to the front keeps the messages kept here for it', () => {
    const list = withFirst([here('a'), here('b')], { id: 'b', title: 'From the account' });
    expect(list[0]).toEqual({ id: 'b', title: 'From the account', messages: here('b').messages });
    expect(ids(withFirst([...'abcdefgh'].map(here), account('x')))).toEqual([...'abcdefgh']);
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
