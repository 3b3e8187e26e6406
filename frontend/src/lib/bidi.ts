/**
 * Direction controls: the embeddings and overrides U+202A–U+202E, the isolates U+2066–U+2069 and
 * the marks U+200E, U+200F and U+061C. In a name the user must trust before a decision they can
 * reorder what is shown ("\u202Etxt.exe" reads as "exe.txt"), so there each one is written out as
 * a visible mark instead of taking effect.
 */
const DIRECTION_CONTROL = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

/** The text with every direction control replaced by a mark such as "⟨U+202E⟩"; nothing else changes. */
export function showDirectionControls(text: string): string {
  return text.replace(DIRECTION_CONTROL, (control) => `⟨U+${control.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`);
}
