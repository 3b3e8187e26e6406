import { describe, expect, it } from 'vitest';
import { THEMES, isLightTheme, knownTheme } from '../src/styles/themes';

describe('knownTheme', () => {
  const rows: [stored: unknown, shown: string][] = [
    ['midnight', 'midnight'],
    ['white', 'white'],
    ['ocean', 'sage'],
    ['Midnight', 'sage'],
    ['', 'sage'],
    [null, 'sage'],
    [3, 'sage'],
    [{ id: 'rose' }, 'sage'],
    ['toString', 'sage'],
  ];
  for (const [stored, shown] of rows) {
    it(`shows ${JSON.stringify(stored)} as ${shown}`, () => expect(knownTheme(stored)).toBe(shown));
  }

  it('lists the seven themes with their names in display order, and only Porcelain is light', () => {
    expect(THEMES.map(({ id, name }) => `${id} ${name}`)).toEqual([
      'sage Sage',
      'midnight Midnight',
      'violet Iris',
      'rose Rosewood',
      'sand Cocoa',
      'black Obsidian',
      'white Porcelain',
    ]);
    expect(THEMES.filter(({ id }) => isLightTheme(id)).map(({ id }) => id)).toEqual(['white']);
  });
});
