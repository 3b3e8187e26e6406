import { describe, expect, it } from 'vitest';
import { characterCount, cutToBytes, cutToCharacters } from '../../src/rules';

// Characters outside the Basic Multilingual Plane are two UTF-16 units each.
const laugh = '\u{1F602}';
const persian = 'سلام';

/**
 * True when the text comes back unchanged through UTF-8: the encoder turns a lone surrogate half
 * into U+FFFD, so a text that the back-end's strict reader would refuse does not.
 */
function wellFormed(text: string): boolean {
  return new TextDecoder('utf-8', { fatal: true }).decode(new TextEncoder().encode(text)) === text;
}

describe('cutToCharacters', () => {
  const cases: { name: string; text: string; limit: number; cut: string }[] = [
    { name: 'a short text stays whole', text: 'hello', limit: 88, cut: 'hello' },
    { name: 'a text of exactly the limit stays whole', text: 'a'.repeat(88), limit: 88, cut: 'a'.repeat(88) },
    { name: 'a longer text keeps its first characters', text: 'a'.repeat(120), limit: 88, cut: 'a'.repeat(88) },
    { name: 'a pair at the cut is kept whole, not halved', text: `ab${laugh}cd`, limit: 3, cut: `ab${laugh}` },
    { name: 'a pair just past the cut is left out whole', text: `ab${laugh}cd`, limit: 2, cut: 'ab' },
    { name: 'pairs count one character each', text: laugh.repeat(5), limit: 4, cut: laugh.repeat(4) },
    { name: 'a text of pairs at the limit stays whole', text: laugh.repeat(4), limit: 4, cut: laugh.repeat(4) },
    { name: 'Persian letters are single characters', text: persian + persian, limit: 4, cut: persian },
    { name: 'a limit of 0 leaves nothing', text: 'abc', limit: 0, cut: '' },
    { name: 'a negative limit leaves nothing', text: 'abc', limit: -3, cut: '' },
  ];
  for (const { name, text, limit, cut } of cases) {
    it(name, () => {
      const result = cutToCharacters(text, limit);
      expect(result).toBe(cut);
      expect(wellFormed(result)).toBe(true);
    });
  }

  it('never ends inside a pair, wherever the cut falls', () => {
    const text = `x${laugh}y${laugh}${laugh}z`;
    for (let limit = 0; limit <= characterCount(text) + 1; limit += 1) {
      const result = cutToCharacters(text, limit);
      expect(wellFormed(result), `cut at ${limit}`).toBe(true);
      expect(characterCount(result)).toBe(Math.min(limit, characterCount(text)));
    }
  });

  it('differs from a cut by code units exactly where that would split a pair', () => {
    const text = 'a'.repeat(87) + laugh;
    expect(wellFormed(text.slice(0, 88))).toBe(false);
    expect(cutToCharacters(text, 88)).toBe(text);
  });
});

describe('characterCount', () => {
  const cases: [string, number][] = [
    ['', 0],
    ['abc', 3],
    [laugh, 1],
    [`a${laugh}b`, 3],
    [persian, 4],
  ];
  for (const [text, count] of cases) {
    it(`counts ${JSON.stringify(text)} as ${count}`, () => expect(characterCount(text)).toBe(count));
  }
});

describe('cutToBytes', () => {
  // UTF-8 takes one byte for "a", two for a Persian letter, three for "€" and four for a pair.
  const cases: { name: string; text: string; limit: number; cut: string }[] = [
    { name: 'a text within the bytes stays whole', text: 'a'.repeat(10), limit: 10, cut: 'a'.repeat(10) },
    { name: 'a longer one keeps its first bytes', text: 'a'.repeat(11), limit: 10, cut: 'a'.repeat(10) },
    { name: 'a Persian letter is two bytes, kept whole or left out', text: persian, limit: 5, cut: 'سل' },
    { name: 'three-byte characters', text: '€€€', limit: 8, cut: '€€' },
    { name: 'a pair is four bytes, never halved', text: `ab${laugh}`, limit: 5, cut: 'ab' },
    { name: 'a pair that fits is kept', text: `ab${laugh}c`, limit: 6, cut: `ab${laugh}` },
    { name: 'a limit of 0 leaves nothing', text: 'abc', limit: 0, cut: '' },
  ];
  for (const { name, text, limit, cut } of cases) {
    it(name, () => {
      const result = cutToBytes(text, limit);
      expect(result).toBe(cut);
      expect(wellFormed(result)).toBe(true);
      expect(new TextEncoder().encode(result).length).toBeLessThanOrEqual(limit);
    });
  }
});
