import { describe, expect, it } from 'vitest';
import { bubbleText } from '../src/state/bubble';
import { routeLine } from '../src/request/machine';

describe('the speech bubble', () => {
  it.each([
    ['runs of white space', '  Hello\n\n  there\tfriend  ', 'Hello there friend'],
    ['a text of 120 characters', 'a'.repeat(120), 'a'.repeat(88)],
    ['a cut that would split a pair', 'a'.repeat(87) + '😀😀', 'a'.repeat(87) + '😀'],
  ])('%s', (_, text, shown) => {
    expect(bubbleText(text)).toBe(shown);
  });
});

describe('the route line', () => {
  it('words the route line of an attempt', () => {
    expect(routeLine({ provider: 'groq', ordinal: 2, model: 'llama-3.3-70b-versatile', attempt: 3 })).toBe('groq · #2 · llama-3.3-70b-versatile · 3/6');
  });
});
