import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeShell } from '../fake-shell';
import { FRAME_MS, framePacer, HOLD_MS, IDLE_FRAME_MS, LIVELY_MS, STILL_FRAME_MS, type PacerOptions } from '../../src/pet/frame-pacer';
import { holdPets, petsHeld, watchPetHolds } from '../../src/pet/page-hold';
import { AWAITED_MS, awaited, releaseAwaited } from '../../src/shell/awaited';
import type { RenderKind } from '../../src/pet/render-kind';

// The pet's frames under fake timers: the animation frames come at the display's 16 ms beat, so the
// drawn frames' gaps and the animation frames asked for are exact.

interface Run {
  drawn: number[];
  // Whether each drawn frame came on the idle budget.
  quiet: boolean[];
  asked: () => number;
  pacer: ReturnType<typeof framePacer>;
  state: { reduced: boolean; busy: boolean };
}

function pet(kind: RenderKind): Run {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  const frames = vi.spyOn(window, 'requestAnimationFrame');
  const drawn: number[] = [];
  const quiet: boolean[] = [];
  const state = { reduced: false, busy: false };
  const options: PacerOptions = {
    kind,
    reducedMotion: () => state.reduced,
    busy: () => state.busy,
    canDraw: () => true,
    pageHeld: petsHeld,
    draw: (now, _since, idle) => {
      drawn.push(now);
      quiet.push(idle);
      return true;
    },
  };
  const pacer = framePacer(options);
  pacer.request();
  return { drawn, quiet, asked: () => frames.mock.calls.length, pacer, state };
}

// The gaps between the frames drawn from `from` on.
const gaps = (drawn: number[], from: number) => {
  const after = drawn.filter((time) => time >= from);
  return after.slice(1).map((time, i) => time - after[i]);
};

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.resetModules();
  delete window.__DORV_SHELL__;
});

describe('the pet on a software renderer', () => {
  it('draws at its idle budget while nothing happens, each frame woken by a timer', () => {
    const run = pet('software');
    vi.advanceTimersByTime(1000);
    const asked = run.asked();
    const from = performance.now();
    vi.advanceTimersByTime(2000);
    const idle = gaps(run.drawn, from);
    expect(idle.length).toBeGreaterThanOrEqual(Math.floor(2000 / (IDLE_FRAME_MS + FRAME_MS)));
    expect(idle.length).toBeLessThanOrEqual(Math.ceil(2000 / (IDLE_FRAME_MS - FRAME_MS / 2)));
    for (const gap of idle) {
      expect(gap).toBeGreaterThanOrEqual(IDLE_FRAME_MS - FRAME_MS / 2);
      expect(gap).toBeLessThanOrEqual(IDLE_FRAME_MS + FRAME_MS);
    }
    // Not an animation frame each beat to draw nothing: about one asked for per frame drawn.
    expect(run.asked() - asked).toBeLessThanOrEqual(idle.length + 3);
    run.pacer.stop();
  });

  it('draws at the full rate for a moment after something happens, then falls back', () => {
    const run = pet('software');
    vi.advanceTimersByTime(1000);
    // A pointer move, a mood or a reaction: the waiting timer gives way to the next beat.
    const stirred = performance.now();
    run.pacer.stir();
    vi.advanceTimersByTime(LIVELY_MS);
    const lively = gaps(run.drawn, stirred);
    expect(lively.length).toBeGreaterThanOrEqual(LIVELY_MS / FRAME_MS - 3);
    expect(run.drawn.find((time) => time >= stirred)! - stirred).toBeLessThanOrEqual(FRAME_MS);
    for (const gap of lively.slice(0, -1)) expect(gap).toBe(FRAME_MS);
    const calm = performance.now() + IDLE_FRAME_MS;
    vi.advanceTimersByTime(1000);
    for (const gap of gaps(run.drawn, calm)) expect(gap).toBeGreaterThanOrEqual(IDLE_FRAME_MS - FRAME_MS / 2);
    run.pacer.stop();
  });

  it('holds its frame while the page answers a click elsewhere, then draws again', () => {
    const run = pet('software');
    vi.advanceTimersByTime(1000);
    run.pacer.stir();
    vi.advanceTimersByTime(100);
    const held = performance.now();
    run.pacer.hold();
    // A stir during the hold (the mood a sent request brings) waits for it too.
    vi.advanceTimersByTime(HOLD_MS / 2);
    run.pacer.stir();
    vi.advanceTimersByTime(HOLD_MS / 2 - 1);
    expect(run.drawn.filter((time) => time >= held)).toEqual([]);
    vi.advanceTimersByTime(FRAME_MS + 1);
    expect(run.drawn.filter((time) => time >= held).length).toBeGreaterThan(0);
    // At the full rate again, the stir's moment not yet over.
    const from = performance.now();
    vi.advanceTimersByTime(500);
    for (const gap of gaps(run.drawn, from)) expect(gap).toBe(FRAME_MS);
    run.pacer.stop();
  });

  it('holds its frame while the page loads a screen, however long, and for a click\'s hold after', () => {
    const run = pet('software');
    const unwatch = watchPetHolds(() => run.pacer.hold());
    vi.advanceTimersByTime(1000);
    run.pacer.stir();
    const held = performance.now();
    // Two screens' chunks on their way at once: the pet waits for the later of them, and a release
    // called twice ends only its own hold.
    const first = holdPets();
    const second = holdPets();
    vi.advanceTimersByTime(3 * HOLD_MS);
    run.pacer.stir();
    first();
    first();
    vi.advanceTimersByTime(HOLD_MS);
    expect(run.drawn.filter((time) => time >= held)).toEqual([]);
    second();
    const released = performance.now();
    vi.advanceTimersByTime(HOLD_MS - 1);
    expect(run.drawn.filter((time) => time >= held)).toEqual([]);
    vi.advanceTimersByTime(FRAME_MS + 1);
    expect(run.drawn.find((time) => time >= held)).toBeGreaterThanOrEqual(released + HOLD_MS);
    unwatch();
    run.pacer.stop();
  });

  // A request a person waits for (an ask, a desktop task, a tool run, a picture) holds every pet
  // until its answer, a stop, or AWAITED_MS, and for a click's hold after.
  it.each([
    ['its answer', (answer: () => void) => answer(), HOLD_MS],
    ['a stop', () => releaseAwaited(), HOLD_MS],
    ['no answer', () => {}, AWAITED_MS],
  ])('holds its frame while a request is on its way, until %s', async (_, end, held) => {
    const run = pet('software');
    const unwatch = watchPetHolds(() => run.pacer.hold());
    vi.advanceTimersByTime(1000);
    let answer = () => {};
    const request = awaited(new Promise<string>((resolve) => (answer = () => resolve('answered'))));
    const sent = performance.now();
    vi.advanceTimersByTime(3 * HOLD_MS);
    expect(run.drawn.filter((time) => time >= sent)).toEqual([]);
    end(answer);
    await Promise.resolve();
    const ended = performance.now();
    vi.advanceTimersByTime(held + IDLE_FRAME_MS + FRAME_MS);
    const first = run.drawn.find((time) => time >= sent);
    expect(first).toBeGreaterThanOrEqual(held === HOLD_MS ? ended + HOLD_MS : sent + AWAITED_MS);
    answer();
    await expect(request).resolves.toBe('answered');
    unwatch();
    run.pacer.stop();
  });

  it('keeps the full rate while the pet is typing or a file is held over it', () => {
    const run = pet('software');
    run.state.busy = true;
    vi.advanceTimersByTime(LIVELY_MS + 1000);
    const from = performance.now();
    vi.advanceTimersByTime(1000);
    for (const gap of gaps(run.drawn, from)) expect(gap).toBe(FRAME_MS);
    run.state.busy = false;
    const calm = performance.now() + IDLE_FRAME_MS;
    vi.advanceTimersByTime(1000);
    expect(Math.min(...gaps(run.drawn, calm))).toBeGreaterThanOrEqual(IDLE_FRAME_MS - FRAME_MS / 2);
    run.pacer.stop();
  });
});

describe.each<RenderKind>(['software', 'hardware'])('the frames said to be quiet on %s', (kind) => {
  it('are those of the idle budget only: not after a stir, nor while busy or with reduced motion', () => {
    const run = pet(kind);
    const quietFrom = (from: number) => run.quiet.filter((_, i) => run.drawn[i] >= from);
    vi.advanceTimersByTime(LIVELY_MS);
    let from = performance.now();
    vi.advanceTimersByTime(1000);
    expect(quietFrom(from).every((quiet) => quiet === (kind === 'software'))).toBe(true);
    from = performance.now();
    run.pacer.stir();
    vi.advanceTimersByTime(LIVELY_MS - 2 * FRAME_MS);
    expect(quietFrom(from)).not.toContain(true);
    vi.advanceTimersByTime(2 * FRAME_MS + 1000);
    expect(quietFrom(from).at(-1)).toBe(kind === 'software');
    for (const flag of ['busy', 'reduced'] as const) {
      run.state[flag] = true;
      vi.advanceTimersByTime(STILL_FRAME_MS);
      from = performance.now();
      vi.advanceTimersByTime(1000);
      expect(quietFrom(from).length).toBeGreaterThan(0);
      expect(quietFrom(from)).not.toContain(true);
      run.state[flag] = false;
    }
    run.pacer.stop();
  });
});

describe('the pet on a GPU', () => {
  it('draws at the full rate whether or not anything happens', () => {
    const run = pet('hardware');
    vi.advanceTimersByTime(LIVELY_MS + 1000);
    const from = performance.now();
    vi.advanceTimersByTime(2000);
    // A click elsewhere, or a screen loading, holds nothing back on a GPU.
    run.pacer.hold();
    const release = holdPets();
    vi.advanceTimersByTime(2000);
    release();
    const steady = gaps(run.drawn, from);
    expect(steady.length).toBeGreaterThanOrEqual(4000 / FRAME_MS - 2);
    for (const gap of steady) expect(gap).toBe(FRAME_MS);
    run.pacer.stop();
  });
});

describe.each<RenderKind>(['software', 'hardware'])('reduced motion on %s', (kind) => {
  it('keeps at least 100 ms between frames, stirred or not, and stops when stopped', () => {
    const run = pet(kind);
    run.state.reduced = true;
    vi.advanceTimersByTime(500);
    const from = performance.now();
    for (let i = 0; i < 10; i += 1) {
      run.pacer.stir();
      vi.advanceTimersByTime(70);
    }
    for (const gap of gaps(run.drawn, from)) expect(gap).toBeGreaterThanOrEqual(STILL_FRAME_MS);
    run.pacer.stop();
    const count = run.drawn.length;
    vi.advanceTimersByTime(1000);
    expect(run.drawn).toHaveLength(count);
  });
});

describe('how the page learns the renderer', () => {
  it.each([
    ['software', 'software'],
    ['hardware', 'hardware'],
    [null, 'hardware'],
  ])('takes the shell answer %s as %s', async (answer, kind) => {
    window.__DORV_SHELL__ = createFakeShell({ 'shell:app.renderer': () => answer }).shell;
    const module = await import('../../src/pet/render-kind');
    expect(module.renderKind()).toBe('hardware');
    await expect(module.loadRenderKind()).resolves.toBe(kind);
    expect(module.renderKind()).toBe(kind);
  });

  it('draws as on a GPU when the shell refuses or in the browser preview', async () => {
    window.__DORV_SHELL__ = createFakeShell({
      'shell:app.renderer': () => {
        throw 'Command shell:app.renderer not found';
      },
    }).shell;
    await expect((await import('../../src/pet/render-kind')).loadRenderKind()).resolves.toBe('hardware');
    vi.resetModules();
    delete window.__DORV_SHELL__;
    await expect((await import('../../src/pet/render-kind')).loadRenderKind()).resolves.toBe('hardware');
  });
});
