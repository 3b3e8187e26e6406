import { describe, expect, it } from 'vitest';
import { keepWithin } from '../../src/lib/limits';

describe('a field that takes at most so many characters, counted as code points', () => {
  it.each([
    { what: 'typing up to the limit', previous: 'abc', next: 'abcd', max: 4, kept: 'abcd' },
    { what: 'typing one past the limit', previous: 'abcd', next: 'abcde', max: 4, kept: 'abcd' },
    { what: 'an emoji counts once, not as two units', previous: '😀😀😀', next: '😀😀😀😀', max: 4, kept: '😀😀😀😀' },
    { what: 'an emoji past the limit', previous: '😀😀😀😀', next: '😀😀😀😀😀', max: 4, kept: '😀😀😀😀' },
    { what: 'a paste in the middle is cut to the room left', previous: 'ab', next: 'a1234b', max: 4, kept: 'a12b' },
    { what: 'a paste of emoji is not cut between halves', previous: 'a', next: 'a😀😀😀', max: 3, kept: 'a😀😀' },
    { what: 'the same emoji typed again after one', previous: '😀', next: '😀😀', max: 1, kept: '😀' },
    { what: 'a longer text that is shortened stays as edited', previous: 'abcdef', next: 'abcde', max: 4, kept: 'abcde' },
    { what: 'a longer text takes nothing more', previous: 'abcdef', next: 'abcdefg', max: 4, kept: 'abcdef' },
    { what: 'a selection replaced by a longer paste', previous: 'abXd', next: 'ab123d', max: 5, kept: 'ab12d' },
  ])('$what', ({ previous, next, max, kept }) => {
    expect(keepWithin(previous, next, max)).toBe(kept);
  });
});
