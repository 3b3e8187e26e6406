import { describe, expect, it } from 'vitest';
import {
  changedQuotaGroup,
  connectedProvider,
  connectionTitle,
  nextEligibleText,
  testModel,
} from '../../src/connections/rules';
import type { Slot } from '../../src/shell/types';
import { slotFixture } from '../slot-fixture';

function slot(overrides: Partial<Slot>): Slot {
  return { ...slotFixture('slot-1', 'groq'), masked: 'gsk_…6789', models: [], ...overrides };
}

describe('connectionTitle', () => {
  it.each([
    { nickname: 'Work', provider: 'groq', ordinal: 2, title: 'Work · #2' },
    { nickname: '', provider: 'openrouter', ordinal: 3, title: 'openrouter · #3' },
  ] as const)('$title', ({ nickname, provider, ordinal, title }) => {
    expect(connectionTitle({ nickname, provider, ordinal })).toBe(title);
  });
});

describe('testModel', () => {
  const models = ['paid-chat-70b', 'free-chat-8b'];
  const freeModels = ['free-chat-8b'];
  it.each([
    // Billing declared by the account: unknown and free accounts try every model in free-only mode.
    { what: 'groq, unknown billing, free only', provider: 'groq', costMode: 'unknown', mode: 'free_only', model: 'paid-chat-70b' },
    { what: 'gemini, free account, free only', provider: 'gemini', costMode: 'free_account', mode: 'free_only', model: 'paid-chat-70b' },
    { what: 'gemini marked paid, free only', provider: 'gemini', costMode: 'paid', mode: 'free_only', model: 'free-chat-8b' },
    { what: 'gemini marked paid, balanced', provider: 'gemini', costMode: 'paid', mode: 'balanced', model: 'paid-chat-70b' },
    // Billing by the model: in free-only mode only the free ones.
    { what: 'openai, free only', provider: 'openai', costMode: 'unknown', mode: 'free_only', model: 'free-chat-8b' },
    { what: 'openai, quality', provider: 'openai', costMode: 'unknown', mode: 'quality', model: 'paid-chat-70b' },
  ] as const)('$what', ({ provider, costMode, mode, model }) => {
    expect(testModel(slot({ provider, costMode, models, freeModels }), mode)).toBe(model);
  });

  it('finds no model for a connection without free models in free-only mode, or without the list at all', () => {
    expect(testModel(slot({ provider: 'anthropic', models: ['claude-3-5-haiku'], freeModels: [] }), 'free_only')).toBe('');
    const { freeModels: _, ...withoutList } = slot({ provider: 'xai', models: ['grok-3'] });
    expect(testModel(withoutList, 'free_only')).toBe('');
    expect(testModel(withoutList, 'balanced')).toBe('grok-3');
  });
});

describe('nextEligibleText', () => {
  const now = Date.UTC(2026, 0, 1, 12, 0, 0);
  it.each([
    { what: 'no cool-down', retryAt: null, shown: false },
    { what: 'a cool-down that has passed', retryAt: now - 1000, shown: false },
    { what: 'a cool-down ending now', retryAt: now, shown: false },
    { what: 'a cool-down still running', retryAt: now + 60_000, shown: true },
  ])('$what', ({ retryAt, shown }) => {
    const text = nextEligibleText(retryAt, now);
    if (!shown) expect(text).toBeNull();
    else expect(text).toBe(`Next eligible attempt: ${new Date(now + 60_000).toLocaleTimeString()}`);
  });
});

describe('changedQuotaGroup', () => {
  it.each([
    { what: 'unchanged', stored: 'team', typed: 'team', sent: null },
    { what: 'absent and left empty', stored: undefined, typed: '', sent: null },
    { what: 'cleared', stored: 'team', typed: '', sent: '' },
    { what: 'changed, spaces kept', stored: '', typed: ' shop ', sent: ' shop ' },
  ])('$what', ({ stored, typed, sent }) => {
    expect(changedQuotaGroup({ quotaGroup: stored }, typed)).toBe(sent);
  });
});

describe('connectedProvider', () => {
  const known = new Set(['a', 'b']);
  it.each([
    { what: 'the first new connection', list: [slot({ id: 'a', provider: 'openai' }), slot({ id: 'c', provider: 'gemini' }), slot({ id: 'd', provider: 'xai' })], name: 'gemini' },
    { what: 'the last one when none is new', list: [slot({ id: 'a', provider: 'openai' }), slot({ id: 'b', provider: 'deepseek' })], name: 'deepseek' },
    { what: '"AI" for an empty list', list: [], name: 'AI' },
  ])('$what', ({ list, name }) => {
    expect(connectedProvider(known, list)).toBe(name);
  });
});
