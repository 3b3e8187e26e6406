import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { shellLook } from '../src/app/shell-look';
import { DEFAULT_SETTINGS } from '../src/state/settings';

describe('the look the program keeps for the next start', () => {
  const settings = { ...DEFAULT_SETTINGS, theme: 'white', reducedMotion: true };
  const rows: [name: string, welcomed: boolean, background: string, told: ReturnType<typeof shellLook>][] = [
    ['a welcomed user', true, '#faf9f6', { theme: 'white', background: '#faf9f6', reducedMotion: true, mood: 'idle', caption: 'Just here' }],
    ['a new user', false, ' #FAF9F6 ', { theme: 'white', background: '#faf9f6', reducedMotion: true, mood: 'greeting', caption: 'Hello, you' }],
    ['no panel colour yet', true, '', null],
    ['a colour the program cannot paint', true, 'rgb(250, 249, 246)', null],
  ];
  for (const [name, welcomed, background, told] of rows) {
    it(`for ${name}`, () => expect(shellLook({ settings, welcomed }, background)).toEqual(told));
  }

  // The program paints the default theme's panel colour while it has kept no look: the same colour
  // as the stylesheet's, or a fresh start flashes another shade before the page draws.
  it("paints a fresh start in the default theme's panel colour", () => {
    const sheet = readFileSync(path.resolve(import.meta.dirname, '../src/styles/theme.css'), 'utf8');
    const program = readFileSync(path.resolve(import.meta.dirname, '../../src/app/first_look.cpp'), 'utf8');
    const sage = /:root,\s*\[data-theme='sage'\]\s*\{[^}]*--base:\s*(#[0-9a-f]{6});/.exec(sheet)?.[1];
    expect(sage).toBeDefined();
    expect(/kDefaultBackground = "(#[0-9a-f]{6})"/.exec(program)?.[1]).toBe(sage);
  });
});
