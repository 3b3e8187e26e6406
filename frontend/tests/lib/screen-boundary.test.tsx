import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SCREEN_FAULT, ScreenBoundary } from '../../src/lib/ScreenBoundary';
import { entriesOf, routeCandidatesOf, slotsOf, textsOf, toolStatesOf } from '../../src/shell/answers';
import { slotFixture } from '../slot-fixture';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLElement | undefined;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  vi.restoreAllMocks();
});

function draw(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host, { onCaughtError: () => {} });
  act(() => root!.render(node));
  return host;
}

let broken = true;
function Screen() {
  if (broken) throw new TypeError("Cannot read properties of null (reading 'name')");
  return <p>The screen</p>;
}

describe('a fault while drawing one part of the panel', () => {
  it('shows our message in that part, keeps its neighbours, and draws it again when asked', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    broken = true;
    const shown = draw(
      <>
        <nav>Side bar</nav>
        <ScreenBoundary>
          <Screen />
        </ScreenBoundary>
        <aside>Pet</aside>
      </>,
    );
    expect(shown.querySelector('[role="alert"]')?.textContent).toContain(SCREEN_FAULT);
    expect(shown.querySelector('nav')?.textContent).toBe('Side bar');
    expect(shown.querySelector('aside')?.textContent).toBe('Pet');
    expect(console.warn).toHaveBeenCalledWith('A part of the panel could not be drawn:', expect.stringContaining("reading 'name'"), expect.any(String));

    broken = false;
    act(() => shown.querySelector('button')!.click());
    expect(shown.querySelector('[role="alert"]')).toBeNull();
    expect(shown.textContent).toContain('The screen');
  });

  it('shows the fallback it is given instead, where the message would not fit', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    broken = true;
    const shown = draw(
      <div className="dock">
        <ScreenBoundary fallback={<span className="still" />}>
          <Screen />
        </ScreenBoundary>
      </div>,
    );
    expect(shown.querySelector('.dock')?.innerHTML).toBe('<span class="still"></span>');
  });
});

describe('the lists the back-end answers, entry by entry', () => {
  const slot = slotFixture('slot-1', 'groq');
  it.each([
    ['tool availability', toolStatesOf, [null, { name: 'Git', installed: true, loginNeeded: false }, { name: 7, installed: true }, { name: 'Cursor' }, 3], [{ name: 'Git', installed: true, loginNeeded: false }]],
    ['connections', slotsOf, [slot, null, { ...slot, id: 4 }, { ...slot, models: null }, { ...slot, models: ['a', {}] }, { ...slot, ordinal: 'one' }, []], [slot]],
    ['routing candidates', routeCandidatesOf, [null, { slotId: 's', provider: 'groq', model: 'm' }, { slotId: 1, provider: 'groq', model: 'm' }], [{ slotId: 's', provider: 'groq', model: 'm' }]],
    ['model ids', textsOf, ['a', null, 2, 'b', { id: 'c' }], ['a', 'b']],
  ] as const)('%s: odd entries are skipped', (_, read, answer, kept) => {
    expect(read(answer as unknown)).toEqual(kept);
  });

  it.each([null, undefined, 'text', 5, { list: [] }])('an answer that is no list (%s) reads as an empty one', (answer) => {
    for (const read of [toolStatesOf, slotsOf, routeCandidatesOf, textsOf, (value: unknown) => entriesOf(value, () => true)]) expect(read(answer)).toEqual([]);
  });
});
