import { readFileSync } from 'node:fs';
import path from 'node:path';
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
});

// The grid's list and the stylesheet's colour blocks are kept by hand in two files; a theme in one
// and not the other shows as Sage without a word, and a light theme not marked so draws the pet
// and the native controls for the wrong background.
describe('the themes and their colours', () => {
  const sheet = readFileSync(path.resolve(import.meta.dirname, '../src/styles/theme.css'), 'utf8');
  const blocks = new Map<string, Map<string, string>>();
  for (const [, ids, body] of sheet.matchAll(/((?:\[data-theme='[a-z]+'\][\s,]*|:root,\s*)+)\{([^}]*--accent[^}]*)\}/g)) {
    const colours = new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map(([, name, value]) => [name, value.trim()]));
    for (const [, id] of ids.matchAll(/\[data-theme='([a-z]+)'\]/g)) blocks.set(id, colours);
  }
  const roles = [...(blocks.get('sage')?.keys() ?? [])];

  it('gives every theme of the grid, and no other, a block of the same colour roles', () => {
    expect([...blocks.keys()].sort()).toEqual(THEMES.map(({ id }) => id).sort());
    expect(roles).toEqual(expect.arrayContaining(['--text', '--panel', '--accent']));
    for (const { id } of THEMES) expect([...(blocks.get(id)?.keys() ?? [])], id).toEqual(roles);
  });

  it('calls a theme light exactly when its text is darker than its panel', () => {
    const luminance = (hex: string) => {
      const full = hex.length === 4 ? [...hex.slice(1)].map((digit) => digit + digit).join('') : hex.slice(1, 7);
      const [r, g, b] = [0, 2, 4].map((at) => parseInt(full.slice(at, at + 2), 16) / 255);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    for (const { id } of THEMES) {
      const colours = blocks.get(id)!;
      expect(isLightTheme(id), id).toBe(luminance(colours.get('--text')!) < luminance(colours.get('--panel')!));
    }
  });
});
