import { isMood, MoodCaptions } from '../companion/moods';
import { rememberLook, type ShellLook } from '../shell/commands';
import { firstMood, storedLook, type StoredLook } from './first-look';

// The program paints the window and serves the entry page in the look the page last told it, so the
// next start shows this user's look from its first frame on. Apart from first-look.ts, which the
// entry script loads: the command layer comes with the interface.

const COLOUR = /^#[0-9a-f]{6}$/i;

/** What the program needs of the stored look for the next start; nothing without the panel's colour. */
export function shellLook(look: StoredLook, background: string): ShellLook | null {
  const colour = background.trim();
  if (!COLOUR.test(colour)) return null;
  const mood = firstMood(look);
  return {
    theme: look.settings.theme,
    background: colour.toLowerCase(),
    reducedMotion: look.settings.reducedMotion,
    mood,
    caption: isMood(mood) ? MoodCaptions[mood] : '',
  };
}

/** Tells the program the stored look, with the panel's colour as the document's theme now has it. */
export function tellShellTheLook(): void {
  const look = shellLook(storedLook(), getComputedStyle(document.documentElement).getPropertyValue('--base'));
  if (look) rememberLook(look).catch(() => {
    // The next start then shows the look the program kept before; the page corrects it as it loads.
  });
}
