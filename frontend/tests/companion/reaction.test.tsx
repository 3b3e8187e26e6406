import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reaction } from '../../src/companion/reaction';
import { usePetReaction } from '../../src/companion/usePetReaction';
import { WAKE_BUBBLE, WAKE_BUBBLE_PERSIAN, wakeText } from '../../src/companion/wake-text';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The hook in a real React tree, driven by fake timers: what it shows after each step.
let root: Root;
let latest: { reaction: Reaction | null; click: () => void };
const wakes = vi.fn();
const ends = vi.fn();

function Pet({ blocked }: { blocked: boolean }) {
  latest = usePetReaction(blocked, wakes, ends);
  return null;
}

const render = (blocked: boolean) => act(() => root.render(<Pet blocked={blocked} />));
const click = () => act(() => latest.click());
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const shown = () => latest.reaction?.mood ?? null;

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  wakes.mockClear();
  ends.mockClear();
  root = createRoot(document.createElement('div'));
  await render(false);
  // The page has been open a while before the first click.
  await wait(10_000);
});

afterEach(async () => {
  await act(() => root.unmount());
  vi.useRealTimers();
});

describe('clicking the pet', () => {
  it('wakes it, then shows love, then makes it dizzy for three quick clicks', async () => {
    await click();
    expect(shown()).toBe('wake');
    expect(wakes).toHaveBeenCalledTimes(1);
    await wait(1000);
    await click();
    expect(shown()).toBe('love');
    await wait(1200);
    await click();
    expect(shown()).toBe('dizzy');

    // Dizzy takes no clicks: it wakes up after 1,700 ms, for 850 ms, then it is over.
    await wait(1699);
    await click();
    expect(shown()).toBe('dizzy');
    await wait(1);
    expect(shown()).toBe('wake');
    await click();
    await wait(849);
    expect(shown()).toBe('wake');
    expect(ends).not.toHaveBeenCalled();
    await wait(1);
    expect(shown()).toBeNull();
    expect(ends).toHaveBeenCalledTimes(1);
    expect(wakes).toHaveBeenCalledTimes(1);

    // The count starts again: the next click wakes.
    await click();
    expect(shown()).toBe('wake');
  });

  it('gives each reaction a new nonce, so a repeated one restarts', async () => {
    await click();
    const first = latest.reaction!.nonce;
    await wait(6000);
    await click();
    expect(latest.reaction).toEqual({ mood: 'wake', nonce: first + 1 });
  });

  it.each([
    { what: 'a third click 1,201 ms after the second', gaps: [500, 1201], then: 'love' },
    { what: 'a third click 1,200 ms after the second', gaps: [500, 1200], then: 'dizzy' },
    { what: 'a second click 5,000 ms after the first', gaps: [5000], then: 'love' },
    { what: 'a second click 5,001 ms after the first', gaps: [5001], then: 'wake' },
    { what: 'a third click 5,001 ms after the second', gaps: [300, 5001], then: 'wake' },
  ])('answers $what with $then', async ({ gaps, then }) => {
    await click();
    for (const gap of gaps) {
      await wait(gap);
      await click();
    }
    expect(shown()).toBe(then);
  });

  it.each([
    { mood: 'wake', clicks: 1, lasts: 1100 },
    { mood: 'love', clicks: 2, lasts: 1600 },
  ])('ends $mood after $lasts ms and calls the end', async ({ mood, clicks, lasts }) => {
    for (let k = 0; k < clicks; k += 1) await click();
    expect(shown()).toBe(mood);
    await wait(lasts - 1);
    expect(shown()).toBe(mood);
    await wait(1);
    expect(shown()).toBeNull();
    expect(ends).toHaveBeenCalledTimes(1);
  });
});

describe('while the shell is busy or a proposal waits', () => {
  it('clears a running reaction, releases the lock and counts afresh', async () => {
    await click();
    await click();
    await click();
    expect(shown()).toBe('dizzy');
    await render(true);
    expect(shown()).toBeNull();
    await click();
    expect(shown()).toBeNull();
    // Nothing left pending ends later.
    await wait(5000);
    expect(ends).not.toHaveBeenCalled();

    await render(false);
    await click();
    expect(shown()).toBe('wake');
  });
});

describe('the wake bubble', () => {
  it.each([
    { composer: '', lastRequestPersian: false, text: WAKE_BUBBLE },
    { composer: 'Plan my day', lastRequestPersian: false, text: WAKE_BUBBLE },
    { composer: 'سلام', lastRequestPersian: false, text: WAKE_BUBBLE_PERSIAN },
    // One Persian letter among Latin ones is enough.
    { composer: 'ok خوبه', lastRequestPersian: false, text: WAKE_BUBBLE_PERSIAN },
    { composer: '', lastRequestPersian: true, text: WAKE_BUBBLE_PERSIAN },
    { composer: 'Plan my day', lastRequestPersian: true, text: WAKE_BUBBLE_PERSIAN },
  ])('composer "$composer", last request Persian $lastRequestPersian', ({ composer, lastRequestPersian, text }) => {
    expect(wakeText(composer, lastRequestPersian)).toBe(text);
  });

  it('says so in English and in Persian', () => {
    expect(WAKE_BUBBLE).toBe("I'm awake! What can I do for you?");
    expect(WAKE_BUBBLE_PERSIAN).toBe('بیدارم! چه کاری میتونم برات انجام بدم؟');
  });
});
