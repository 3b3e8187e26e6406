import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Slot } from '../../src/shell/types';
import { newestListOf, type ConnectionSource } from '../../src/state/connection-list';
import { createFakeShell } from '../fake-shell';
import { slotFixture } from '../slot-fixture';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** An answer the test gives when it chooses. */
function answer() {
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<unknown>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const ids = (list: readonly Slot[]) => list.map((slot) => slot.id);
const before = [slotFixture('a', 'groq'), slotFixture('b', 'gemini')];
const after = [slotFixture('a', 'groq')];

// Two questions for the list, asked in this order: a refresh, then `second` (another refresh or a
// change command). The first is answered with two connections, the second with one; `order` is the
// order the answers arrive in, and `refused` the question the back-end refuses.
describe('the connection list applies the newest answer only', () => {
  const AB = ['a', 'b'];
  const A = ['a'];
  it.each([
    { name: 'a later refresh answered first is not undone by the earlier one', second: 'refresh', order: [2, 1], refused: 0, shown: [A], outcomes: [A, A] },
    { name: 'answers in the order asked are each shown', second: 'refresh', order: [1, 2], refused: 0, shown: [AB, A], outcomes: [AB, A] },
    { name: 'a removal is not brought back by a refresh asked before it', second: 'change', order: [2, 1], refused: 0, shown: [A], outcomes: [A, A] },
    { name: 'a refused later refresh leaves the earlier answer to be shown', second: 'refresh', order: [2, 1], refused: 2, shown: [AB], outcomes: [AB, 'refused'] },
    { name: 'a refused earlier refresh changes nothing', second: 'change', order: [1, 2], refused: 1, shown: [A], outcomes: ['refused', A] },
  ] as const)('$name', async ({ second, order, refused, shown, outcomes }) => {
    const seen: string[][] = [];
    const questions = [answer(), answer()];
    let asked = 0;
    const source = newestListOf((list) => seen.push(ids(list)), () => questions[asked++].promise);
    const calls = [source.refresh(), second === 'change' ? source.change(questions[1].promise) : source.refresh()];
    // What each caller goes on with: the newest list known once its own answer is in.
    const settled = calls.map((call) => call.then(ids, () => 'refused'));
    for (const question of order) {
      const { resolve, reject } = questions[question - 1];
      if (question === refused) reject('The back-end refused.');
      else resolve(question === 1 ? before : after);
      await settled[question - 1];
    }
    expect(seen).toEqual(shown);
    expect(await Promise.all(settled)).toEqual(outcomes);
  });

  it('takes an answer that is not a list as no connections', async () => {
    const seen: string[][] = [];
    const source = newestListOf((list) => seen.push(ids(list)), () => Promise.resolve({ error: 'odd' }));
    await expect(source.refresh()).resolves.toEqual([]);
    expect(seen).toEqual([[]]);
  });
});

describe("the page's connection list over the shell", () => {
  let root: Root | undefined;
  afterEach(() => {
    act(() => root?.unmount());
    root = undefined;
    delete window.__DORV_SHELL__;
  });

  it('shows the answer to the newest list_connections, whichever answer comes last', async () => {
    const answers = [answer(), answer()];
    let asked = 0;
    const fake = createFakeShell({ list_connections: () => answers[asked++].promise });
    window.__DORV_SHELL__ = fake.shell;
    vi.resetModules();
    const { useConnectionSource } = await import('../../src/state/connection-list');
    let source!: ConnectionSource;
    const container = document.createElement('div');
    function Shown() {
      source = useConnectionSource();
      return <ul>{source.list.map((slot) => <li key={slot.id}>{slot.id}</li>)}</ul>;
    }
    root = createRoot(container);
    await act(async () => root!.render(<Shown />));

    let older!: Promise<Slot[]>;
    let newer!: Promise<Slot[]>;
    await act(async () => {
      older = source.refresh();
      newer = source.refresh();
    });
    expect(fake.callsTo('list_connections')).toHaveLength(2);
    await act(async () => {
      answers[1].resolve(after);
      await newer;
    });
    expect(container.textContent).toBe('a');
    await act(async () => {
      answers[0].resolve(before);
      await older;
    });
    expect(container.textContent).toBe('a');
    await expect(older).resolves.toEqual(after);
  });
});
