import { describe, expect, it } from 'vitest';
import { gazeToward } from '../../src/pet/pointer';

const rect = { left: 100, top: 50, width: 200, height: 100 }; // centre (200, 100)
const view = { width: 1000, height: 300 }; // half width 500; half height 150, below the floor of 180

describe('the gaze toward the pointer', () => {
  it.each([
    ['inactive pointer looks ahead', { x: 900, y: 0, active: false }, [0, 0]],
    ['pointer at the centre', { x: 200, y: 100, active: true }, [0, 0]],
    ['right by a quarter of the half width', { x: 325, y: 100, active: true }, [0.25, 0]],
    ['up is positive, measured against the floor of 180 px', { x: 200, y: 10, active: true }, [0, 0.5]],
    ['down and left', { x: 75, y: 190, active: true }, [-0.25, -0.5]],
    ['far outside the window clamps', { x: -4000, y: -4000, active: true }, [-1, 1]],
    ['far right and below clamps', { x: 9000, y: 9000, active: true }, [1, -1]],
  ] as const)('%s', (_name, at, gaze) => {
    const [x, y] = gazeToward(rect, at, view);
    expect(x).toBeCloseTo(gaze[0], 9);
    expect(y).toBeCloseTo(gaze[1], 9);
  });
});
