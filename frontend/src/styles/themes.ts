/** The colour themes, in the order the Preferences grid shows them. */
export const THEMES = [
  { id: 'sage', name: 'Sage', swatch: '#314b3e' },
  { id: 'midnight', name: 'Midnight', swatch: '#253a64' },
  { id: 'violet', name: 'Iris', swatch: '#554371' },
  { id: 'rose', name: 'Rosewood', swatch: '#704650' },
  { id: 'sand', name: 'Cocoa', swatch: '#675643' },
  { id: 'black', name: 'Obsidian', swatch: '#0b0c0e' },
  { id: 'white', name: 'Porcelain', swatch: '#faf9f6' },
] as const;

export type ThemeId = (typeof THEMES)[number]['id'];

export const DEFAULT_THEME: ThemeId = 'sage';

/** A stored theme id, or the first theme when it is none of them. */
export function knownTheme(id: unknown): ThemeId {
  return THEMES.some((theme) => theme.id === id) ? (id as ThemeId) : DEFAULT_THEME;
}

/** Whether the theme draws dark text on a light panel (and the pet in its dark coat). */
export function isLightTheme(id: ThemeId): boolean {
  return id === 'white';
}
