import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage, DayTask } from '../src/state/stored-state';
import { askHistory, CONTEXT_ANSWER, resumeCandidate } from '../src/request/history';
import { imageCandidates } from '../src/request/image-step';
import type { Requests } from '../src/request/useRequest';
import type { IntakePhase } from '../src/intake/useIntake';
import type { Slot } from '../src/shell/types';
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

    let conversation!: Requests;
    let shown: ChatMessage[] = [];
    function Harness({ phase }: { phase: IntakePhase }) {
      const [messages, setMessages] = useState<ChatMessage[]>([]);
      const [connections, setConnections] = useState<Slot[]>([]);
      const [tasks, setTasks] = useState<DayTask[]>([]);
      const store = useRequestStore();
      conversation = useRequest(store, {
        native: true,
        layout: { panelOpen: true, setPanelOpen: () => {}, setDockChatOpen: () => {}, selectTab: () => {} },
        notices: { showNotice: () => {}, setNotice: () => {}, showBubble: () => {}, setMood: () => {}, engage: () => {} },
        connections,
        setConnections,
        policy: { mode: 'balanced' },
        messages,
        setMessages,
        tasks,
        setTasks,
        intake: {
          attachment: null,
          phase,
          remove: () => {},
        },
        addResult: () => {},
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
    await act(async () => conversation.keyConnected([slot('groq', 'groq')]));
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
