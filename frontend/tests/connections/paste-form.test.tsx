import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import type { Policy } from '../../src/shell/types';
import { createFakeShell, loadCore } from '../fake-shell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  delete window.__DORV_SHELL__;
  document.body.innerHTML = '';
  localStorage.clear();
});

const KEY = 'gsk_SECRET_MARKER_0123456789';

interface Seen {
  fieldValue: string;
  inMarkup: boolean;
}

/** Renders the AI keys screen over a fake shell whose connect_key answers when told to. */
async function renderKeys(outcome: 'connects' | 'fails') {
  let settle: () => void = () => {};
  const seen: Seen[] = [];
  const fake = createFakeShell({
    connect_key: () => {
      // What the page holds at the moment the key is sent.
      seen.push({
        fieldValue: document.querySelector<HTMLInputElement>('#api-key')!.value,
        inMarkup: document.documentElement.outerHTML.includes(KEY),
      });
      return new Promise((resolve, reject) => {
        settle = () => (outcome === 'connects' ? resolve([{ id: 'n1', provider: 'groq', ordinal: 1, masked: 'gsk_…6789', models: [] }]) : reject('Enter one API key (maximum 4096 bytes).'));
      });
    },
  });
  await loadCore(fake.shell);
  const { useConnections } = await import('../../src/connections/useConnections');
  const { KeysTab } = await import('../../src/connections/KeysTab');
  const { useConnectionSource } = await import('../../src/state/connection-list');
  const { IDLE_REQUEST } = await import('../../src/request/machine');
  function Host() {
    const [busy, setBusy] = useState(false);
    const connections = useConnectionSource();
    const [policy, setPolicy] = useState<Policy>({ mode: 'free_only' });
    const screen = useConnections({
      connections,
      policy,
      setPolicy,
      requests: { state: { ...IDLE_REQUEST, busy }, setBusy, stop: () => {}, keyConnected: () => {} },
      chat: { messages: [], tellChat: () => {} },
      notices: { showNotice: () => {}, setNotice: () => {}, showBubble: () => {}, setMood: () => {}, engage: () => {} },
      openConversation: () => {},
    });
    return <KeysTab screen={screen} />;
  }
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(<Host />));
  return { fake, seen, settle: () => settle(), root };
}

function typeKey(text: string) {
  const field = document.querySelector<HTMLInputElement>('#api-key')!;
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

const connectButton = () => [...document.querySelectorAll('button')].find((b) => b.type === 'submit')!;

// A fresh copy of the screen's modules is loaded for every case, which takes a while on a busy machine.
describe('the pasted key', { timeout: 30_000 }, () => {
  it.each(['connects', 'fails'] as const)('leaves the page before connect_key is answered, and for good (%s)', async (outcome) => {
    const { fake, seen, settle, root } = await renderKeys(outcome);
    await act(async () => typeKey(`  ${KEY}\t`));
    // While typed, the key is the field's own value and nothing of React's.
    expect(document.documentElement.outerHTML.includes(KEY)).toBe(false);
    await act(async () => connectButton().click());

    expect(fake.callsTo('connect_key').map((call) => call.args)).toEqual([{ key: `  ${KEY}\t`, nickname: '' }]);
    expect(seen).toEqual([{ fieldValue: '', inMarkup: false }]);
    expect(connectButton().textContent).toContain('Checking…');
    await act(async () => settle());

    expect(document.querySelector<HTMLInputElement>('#api-key')!.value).toBe('');
    expect(document.documentElement.outerHTML.includes(KEY)).toBe(false);
    expect(JSON.stringify({ ...localStorage })).not.toContain('SECRET_MARKER');
    expect(connectButton().disabled).toBe(true);
    act(() => root.unmount());
  });

  it('is not sent when it is only white space', async () => {
    const { fake } = await renderKeys('connects');
    await act(async () => typeKey('   '));
    await act(async () => connectButton().click());
    expect(fake.callsTo('connect_key')).toEqual([]);
  });
});
