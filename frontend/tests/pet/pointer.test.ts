import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeShell } from '../fake-shell';

// The tracker polls the back-end for the pointer on the whole screen; the shell here is the
// in-page stand-in, since no desktop shell runs under Vitest.
async function loadTracker(answers: Parameters<typeof createFakeShell>[0]) {
  vi.resetModules();
  const fake = createFakeShell(answers);
  window.__DORV_SHELL__ = fake.shell;
  const tracker = await import('../../src/pet/pointer');
  return { fake, tracker };
}

const whole = { left: 0, top: 0, width: 0, height: 0 };

afterEach(() => {
  vi.useRealTimers();
  delete window.__DORV_SHELL__;
});

describe('pointer tracking', () => {
  it('asks again 80 ms after each answer, one request at a time, and not while the page is hidden', async () => {
    vi.useFakeTimers();
    let position = { x: 900, y: 20 };
    const { fake, tracker } = await loadTracker({ cursor_position: () => position });
    const release = tracker.trackPointer();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsTo('cursor_position')).toHaveLength(1);
    expect(tracker.gazeForRect(whole)[0]).toBeGreaterThan(0);

    await vi.advanceTimersByTimeAsync(79);
    expect(fake.callsTo('cursor_position')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsTo('cursor_position')).toHaveLength(2);

    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    position = { x: -900, y: 20 };
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.callsTo('cursor_position')).toHaveLength(2);
    hidden.mockRestore();
    await vi.advanceTimersByTimeAsync(80);
    expect(fake.callsTo('cursor_position')).toHaveLength(3);
    expect(tracker.gazeForRect(whole)[0]).toBeLessThan(0);

    release();
    release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsTo('cursor_position')).toHaveLength(3);
    expect(tracker.gazeForRect(whole)).toEqual([0, 0]);
  });

  it('keeps polling after a failure or a null answer, and one poller serves every user', async () => {
    vi.useFakeTimers();
    let answer: () => unknown = () => {
      throw 'No pointer here.';
    };
    const { fake, tracker } = await loadTracker({ cursor_position: () => answer() });
    const first = tracker.trackPointer();
    const second = tracker.trackPointer();
    await vi.advanceTimersByTimeAsync(0);
    answer = () => null;
    await vi.advanceTimersByTimeAsync(80);
    expect(tracker.gazeForRect(whole)).toEqual([0, 0]);
    answer = () => ({ x: 10, y: Number.NaN });
    await vi.advanceTimersByTimeAsync(80);
    expect(tracker.gazeForRect(whole)).toEqual([0, 0]);
    expect(fake.callsTo('cursor_position')).toHaveLength(3);

    first();
    first();
    answer = () => ({ x: 10, y: 500 });
    await vi.advanceTimersByTimeAsync(80);
    expect(fake.callsTo('cursor_position')).toHaveLength(4);
    expect(tracker.gazeForRect(whole)[1]).toBeLessThan(0);
    second();
  });

  it('drops an answer that arrives after the last user let go, and follows window pointer moves', async () => {
    let settle: (value: unknown) => void = () => {};
    const { tracker } = await loadTracker({ cursor_position: () => new Promise((resolve) => (settle = resolve)) });
    const release = tracker.trackPointer();
    release();
    settle({ x: 5000, y: 5000 });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(tracker.gazeForRect(whole)).toEqual([0, 0]);

    const again = tracker.trackPointer();
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: -2000, clientY: 0, movementX: -4 }));
    expect(tracker.gazeForRect(whole)).toEqual([-1, 0]);
    again();
  });

  // What lies under a pointer that stands still changed, and the web view tells the page a place
  // again: the last one it gave, or one it knew before the back-end's (a click given without the
  // pointer); either is a move of nothing. A move of nothing is taken where no back-end follows the
  // pointer, unless it is at the place of the last one.
  it.each([
    ['at the place of the last move', { clientX: -2000, clientY: 0, movementX: 0 }],
    ['elsewhere, moving nothing', { clientX: 700, clientY: 300, movementX: 0, movementY: 0 }],
  ])('takes a window move %s for no move where the back-end reports the pointer', async (_, again) => {
    vi.useFakeTimers();
    const { tracker } = await loadTracker({ cursor_position: () => ({ x: 5000, y: 0 }) });
    const release = tracker.trackPointer();
    const moved = vi.fn();
    tracker.watchPointer(moved);
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: -2000, clientY: 0, movementX: -3 }));
    expect(tracker.gazeForRect(whole)).toEqual([-1, 0]);
    await vi.advanceTimersByTimeAsync(100);
    expect(tracker.gazeForRect(whole)).toEqual([1, 0]);
    moved.mockClear();
    window.dispatchEvent(new PointerEvent('pointermove', again));
    expect(tracker.gazeForRect(whole)).toEqual([1, 0]);
    expect(moved).not.toHaveBeenCalled();
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: -1999, clientY: 0, movementX: 1 }));
    expect(tracker.gazeForRect(whole)).toEqual([-1, 0]);
    release();
  });

  it('follows a move of nothing where no back-end reports the pointer, unless at the place of the last one', async () => {
    vi.resetModules();
    const tracker = await import('../../src/pet/pointer');
    const release = tracker.trackPointer();
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: -2000, clientY: 0 }));
    expect(tracker.gazeForRect(whole)).toEqual([-1, 0]);
    const moved = vi.fn();
    tracker.watchPointer(moved);
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: -2000, clientY: 0 }));
    expect(moved).not.toHaveBeenCalled();
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 2000, clientY: 0 }));
    expect(tracker.gazeForRect(whole)).toEqual([1, 0]);
    release();
  });
});
