import { act, useReducer } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../src/state/stored-state';
import type { ConnectionSource } from '../src/state/connection-list';
import { askHistory, CONTEXT_ANSWER, resumeCandidate, SHARED_OUTPUT_OPENING, TURN_BYTES } from '../src/request/history';
import { sharedOutput } from '../src/tools/limits';
import { imageCandidates } from '../src/request/image-step';
import type { Requests } from '../src/request/useRequest';
import type { IntakePhase } from '../src/intake/useIntake';
import { createFakeShell } from './fake-shell';
import { slotFixture } from './slot-fixture';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const slot = slotFixture;

const message = (role: ChatMessage['role'], text: string): ChatMessage => ({ id: `${role}-${text}`, role, text });

describe('the turns sent with a request', () => {
  it('puts the earlier context first, cut to 900 characters, then the last twelve messages', () => {
    const earlier = Array.from({ length: 13 }, (_, i) => message(i % 2 ? 'assistant' : 'user', `m${i}`));
    const turns = askHistory(earlier, 'x'.repeat(1000));
    expect(turns).toHaveLength(14);
    expect(turns[0]).toEqual({ role: 'user', text: `Earlier conversations with me, for context only:\n${'x'.repeat(900)}` });
    expect(turns[1]).toEqual({ role: 'assistant', text: CONTEXT_ANSWER });
    expect(turns[2].text).toBe('m1');
    expect(askHistory(earlier, '  \n')).toHaveLength(12);
  });

  // An output the user shared is carried as the conversation shows it; any other message is cut.
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  it.each([
    { name: 'a shared output of 8,000 characters goes whole', sent: message('assistant', sharedOutput('x'.repeat(8000)).text), whole: true },
    { name: 'a shared output of Persian letters goes whole', sent: message('assistant', sharedOutput('ش'.repeat(8000)).text), whole: true },
    { name: 'a shared output of emoji goes whole', sent: message('assistant', sharedOutput('😀'.repeat(8000)).text), whole: true },
    { name: 'another answer is cut to 2,000 characters', sent: message('assistant', 'y'.repeat(8000)), whole: false },
    { name: 'a user message that looks like a share is cut', sent: message('user', SHARED_OUTPUT_OPENING + 'z'.repeat(8000)), whole: false },
  ])('$name', ({ sent, whole }) => {
    const [turn] = askHistory([sent], '');
    expect(turn.role).toBe(sent.role);
    expect(turn.text).toBe(whole ? sent.text : [...sent.text].slice(0, 2000).join(''));
    // No turn is more than the back-end takes of one, which would fail the whole request.
    expect(bytes(turn.text)).toBeLessThanOrEqual(TURN_BYTES);
  });

  it('keeps a message that only claims to be a share within what one turn may hold', () => {
    const [turn] = askHistory([message('assistant', SHARED_OUTPUT_OPENING + '😀'.repeat(5000))], '');
    expect(bytes(turn.text)).toBeLessThanOrEqual(TURN_BYTES);
    expect(bytes(turn.text)).toBeGreaterThan(TURN_BYTES - 4);
  });
});

describe('what one press shares of a tool output', () => {
  const opening = SHARED_OUTPUT_OPENING;
  it.each([
    { name: 'a short output, all of it', output: 'done', shared: 'done', whole: true },
    { name: '8,000 characters, all of it', output: 'x'.repeat(8000), shared: 'x'.repeat(8000), whole: true },
    { name: '8,001 characters, the first 8,000', output: 'x'.repeat(7999) + 'yz', shared: 'x'.repeat(7999) + 'y', whole: false },
    // 12,000 bytes a turn, less the opening's 23: 5,988 two-byte letters, 2,994 emoji.
    { name: 'Persian letters, as many as one turn holds', output: 'ش'.repeat(8000), shared: 'ش'.repeat(5988), whole: false },
    { name: 'emoji, as many as one turn holds', output: '😀'.repeat(8001), shared: '😀'.repeat(2994), whole: false },
  ])('$name', ({ output, shared, whole }) => {
    const share = sharedOutput(output);
    expect(share.text).toBe(opening + shared);
    expect(share.characters).toBe([...shared].length);
    expect(share.whole).toBe(whole);
  });
});

describe('the request worth sending again once a key is connected', () => {
  it.each([
    { name: 'the user spoke last', messages: [message('user', 'hi')], resent: 'hi' },
    { name: 'the answer asked for a key', messages: [message('user', 'hi'), message('assistant', 'Paste an AI key.')], resent: 'hi' },
    { name: 'the answer named a model', messages: [message('user', 'hi'), message('assistant', 'Pick a MODEL')], resent: 'hi' },
    { name: 'the answer spoke of desktop control', messages: [message('user', 'hi'), message('assistant', 'Turn on Desktop Control.')], resent: 'hi' },
    { name: 'the answer was about something else', messages: [message('user', 'hi'), message('assistant', 'Hello!')], resent: null },
    { name: 'nobody asked anything', messages: [message('assistant', 'Paste a key')], resent: null },
    { name: 'nothing was said', messages: [], resent: null },
  ])('$name', ({ messages, resent }) => {
    expect(resumeCandidate(messages)).toBe(resent);
  });
});

describe('the keys an image may be made with', () => {
  const keys = [
    slot('groq', 'groq'),
    slot('router', 'openrouter'),
    slot('paid-gemini', 'gemini', 'paid'),
    slot('gemini', 'gemini'),
    slot('free-gemini', 'gemini', 'free_account'),
    slot('cooling', 'gemini', 'unknown', 'cooldown'),
  ];
  it.each([
    { mode: 'free_only' as const, ids: ['free-gemini', 'gemini'] },
    { mode: 'balanced' as const, ids: ['free-gemini', 'router', 'paid-gemini', 'gemini'] },
  ])('in $mode', ({ mode, ids }) => {
    expect(imageCandidates(keys, mode).map((key) => key.id)).toEqual(ids);
  });
});

describe('a request refused for want of a key', () => {
  let root: Root | undefined;
  afterEach(() => {
    act(() => root?.unmount());
    root = undefined;
    delete window.__DORV_SHELL__;
  });

  it('goes again once a key is connected and no file is on its way, shown once, and the next request is shown too', async () => {
    const fake = createFakeShell({
      ask: (args) => ({ workflow: null, kind: 'answer', text: `Answer to ${(args as { text: string }).text}`, proposal: null }),
      list_connections: () => [slot('groq', 'groq')],
      stop_all: () => null,
    });
    window.__DORV_SHELL__ = fake.shell;
    vi.resetModules();
    const { useRequest, useRequestStore } = await import('../src/request/useRequest');
    const { useConnectionSource } = await import('../src/state/connection-list');
    const { nextChat } = await import('../src/state/chat-log');
    const { nextDay } = await import('../src/state/day-records');

    let conversation!: Requests;
    let keys!: ConnectionSource;
    let shown: ChatMessage[] = [];
    function Harness({ phase }: { phase: IntakePhase }) {
      const [{ messages }, tellChat] = useReducer(nextChat, { thread: 'thread-1', messages: [] });
      const [{ tasks }, tellDay] = useReducer(nextDay, { tasks: [], results: [] });
      keys = useConnectionSource();
      const store = useRequestStore();
      conversation = useRequest(store, {
        layout: { panelOpen: true, setPanelOpen: () => {}, setDockChatOpen: () => {}, selectTab: () => {} },
        notices: { showNotice: () => {}, setNotice: () => {}, showBubble: () => {}, setMood: () => {}, engage: () => {} },
        connections: keys,
        policy: { mode: 'balanced' },
        records: { messages, tasks, tellChat, tellDay },
        intake: {
          attachment: null,
          phase,
          remove: () => {},
        },
        play: () => {},
        earlier: '',
      });
      shown = messages;
      return null;
    }
    const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    root = createRoot(document.createElement('div'));
    await act(async () => root!.render(<Harness phase="idle" />));

    await act(async () => void conversation.send('make me a poem'));
    expect(shown.map((m) => m.role)).toEqual(['user', 'assistant']);

    // The key arrives while a file is being dragged over the panel: the send waits, the request is kept.
    await act(async () => root!.render(<Harness phase="hover" />));
    await act(async () => {
      await keys.refresh();
      conversation.keyConnected();
    });
    await settle();
    expect(fake.callsTo('ask')).toHaveLength(0);

    await act(async () => root!.render(<Harness phase="idle" />));
    await settle();
    expect(fake.callsTo('ask').map((call) => (call.args as { text: string }).text)).toEqual(['make me a poem']);
    expect(shown.filter((m) => m.role === 'user').map((m) => m.text)).toEqual(['make me a poem']);
    expect(shown[shown.length - 1].text).toBe('Answer to make me a poem');

    // The next typed request is shown and goes with its own words.
    await act(async () => void conversation.send('and a limerick'));
    await settle();
    expect(shown.filter((m) => m.role === 'user').map((m) => m.text)).toEqual(['make me a poem', 'and a limerick']);
    expect(fake.callsTo('ask')).toHaveLength(2);
  });
});
