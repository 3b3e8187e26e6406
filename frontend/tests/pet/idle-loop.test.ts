import { describe, expect, it } from 'vitest';
import { BLEND_FRAMES, IdleLoop, KEPT_FRAMES, LOOP_FRAMES, LOOP_STEP_S, type Pictures } from '../../src/pet/idle-loop';

// The loop's choices alone, with pictures that only note what was asked of them: which frames are
// drawn live and at which clock, which are kept and shown, and when the pictures are let go.

const STEP = 0.05;
const LOOK = 'idle:idle:0:none:false:0.00,0.00:0.00,0.00:330:350';

interface Noted {
  rendered: number[];
  kept: number[];
  shown: [number, { slot: number; weight: number } | undefined][];
  released: number;
  taken: number;
}

function setUp(available = true) {
  const noted: Noted = { rendered: [], kept: [], shown: [], released: 0, taken: 0 };
  const pictures: Pictures = {
    keep: (slot) => noted.kept.push(slot),
    show: (slot, over) => noted.shown.push([slot, over]),
    release: () => {
      noted.released += 1;
    },
  };
  const loop = new IdleLoop(() => {
    noted.taken += 1;
    return available ? pictures : null;
  });
  let clock = 10;
  const frame = (look: string | null) => {
    clock = loop.frame(look, clock, STEP, (at) => noted.rendered.push(at));
    return clock;
  };
  const frames = (look: string | null, count: number) => {
    for (let i = 0; i < count; i += 1) frame(look);
  };
  return { loop, noted, frame, frames, clock: () => clock };
}

const near = (value: number) => expect.closeTo(value, 9);

describe('the idle loop', () => {
  it('draws one breath live while keeping it, then plays it from pictures without drawing', () => {
    const { loop, noted, frames } = setUp();
    frames(LOOK, KEPT_FRAMES);
    expect(noted.taken).toBe(1);
    expect(loop.phase).toBe('playing');
    // Every kept frame was drawn live, one loop step apart, from the next step of the live clock.
    expect(noted.kept).toEqual([...Array(KEPT_FRAMES).keys()]);
    expect(noted.rendered).toEqual(noted.kept.map((slot) => near(10 + STEP + slot * LOOP_STEP_S)));
    // The live canvas shows the first breath itself; the pictures take over with the fade.
    expect(noted.shown.map(([slot]) => slot)).toEqual([...Array(BLEND_FRAMES).keys()].map((i) => LOOP_FRAMES + i));

    noted.rendered = [];
    noted.shown = [];
    frames(LOOK, 2 * (KEPT_FRAMES - BLEND_FRAMES));
    expect(noted.rendered).toEqual([]);
    expect(noted.released).toBe(0);
    // Round and round: from the end of the fade back to the picture after its start.
    const slots = noted.shown.map(([slot]) => slot);
    const once = [...Array(KEPT_FRAMES - BLEND_FRAMES).keys()].map((i) => BLEND_FRAMES + i);
    expect(slots).toEqual([...once, ...once]);
  });

  it('fades the end of the breath into its start: the weights grow toward the pictures after the seam', () => {
    const { noted, frames } = setUp();
    frames(LOOK, KEPT_FRAMES + LOOP_FRAMES);
    const fade = noted.shown.filter(([slot]) => slot >= LOOP_FRAMES).slice(-BLEND_FRAMES);
    expect(fade.map(([slot, over]) => [slot, over?.slot])).toEqual(
      [...Array(BLEND_FRAMES).keys()].map((i) => [LOOP_FRAMES + i, i]),
    );
    const weights = fade.map(([, over]) => over!.weight);
    expect(weights.every((weight, i) => weight > 0 && weight < 1 && (i === 0 || weight > weights[i - 1]))).toBe(true);
    // The pictures that are not in the fade are shown alone.
    expect(noted.shown.filter(([slot]) => slot < LOOP_FRAMES).every(([, over]) => over === undefined)).toBe(true);
  });

  it.each([
    ['a frame that is not to be played (a mood, a reaction, the pointer, a file, typing)', null],
    ['a frame of another look (a new size, the eyes turned, a new holiday)', `${LOOK}:other`],
  ])('goes live at once on %s, from the phase the pictures showed', (_, next) => {
    const { loop, noted, frame, frames } = setUp();
    frames(LOOK, KEPT_FRAMES + 5);
    const at = loop.at;
    expect(at).toBeLessThan(LOOP_FRAMES);
    noted.rendered = [];
    frame(next);
    expect(noted.released).toBe(1);
    // One frame drawn live, a live step after the picture that was on screen.
    expect(noted.rendered).toEqual([near(10 + STEP + at * LOOP_STEP_S + STEP)]);
    if (next === null) {
      expect(loop.phase).toBe('live');
      frame(null);
      expect(noted.rendered[1]).toBeCloseTo(noted.rendered[0] + STEP, 9);
    } else {
      // New pictures are taken of the new look from there.
      expect(loop.phase).toBe('capturing');
      expect(noted.taken).toBe(2);
    }
  });

  it('goes on from the picture that shows more when it goes live within the fade', () => {
    const { loop, noted, frame, frames } = setUp();
    frames(LOOK, KEPT_FRAMES - 1);
    expect(loop.at).toBe(KEPT_FRAMES - 2);
    noted.rendered = [];
    frame(null);
    // Deep in the fade the picture of the start shows more: the live frame goes on from it.
    expect(noted.rendered).toEqual([near(10 + STEP + (KEPT_FRAMES - 2 - LOOP_FRAMES) * LOOP_STEP_S + STEP)]);
  });

  it('lets the pictures go when told (a new size, the pet stopped), and takes new ones only when idle again', () => {
    const { loop, noted, frame, frames } = setUp();
    frames(LOOK, 10);
    // The live pet goes on from the picture's phase.
    expect(loop.release()).toBeCloseTo(10 + STEP + 9 * LOOP_STEP_S, 9);
    expect(noted.released).toBe(1);
    expect(loop.phase).toBe('live');
    frame(null);
    expect(noted.taken).toBe(1);
    frame(LOOK);
    expect(noted.taken).toBe(2);
    expect(loop.phase).toBe('capturing');
    loop.release();
    expect(loop.release()).toBeUndefined();
    expect(noted.released).toBe(2);
  });

  it('stays live for a look it could have no pictures of, without asking again', () => {
    const { loop, noted, frames } = setUp(false);
    frames(LOOK, 5);
    expect(noted.taken).toBe(1);
    expect(loop.phase).toBe('live');
    expect(noted.rendered).toHaveLength(5);
    expect(noted.rendered[4]).toBeCloseTo(10 + 5 * STEP, 9);
  });
});
