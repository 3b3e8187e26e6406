import { isMood, MoodCaptions } from '../companion/moods';
import { WELCOME_MOOD } from '../state/mood';
import { loadSettings, type UiSettings } from '../state/settings';
import { readStored, STORAGE_KEYS, WELCOMED } from '../state/storage';

// How the first view looks for this user. The program serves the entry page with its markup in the
// look the page last told it (the theme, the motion setting, the start mood), and paints the window
// in the theme's panel colour until the page draws; the entry script brings the markup to what is
// stored here when the two differ (the first start after an update, say), and the interface's first
// render shows the same, so the hand-over changes nothing a person could see. Kept apart from the
// rest of the stored state: the entry script loads this.

/** What the first view shows of local storage: the settings and whether the user was welcomed. */
export interface StoredLook {
  settings: UiSettings;
  welcomed: boolean;
}

export function storedLook(): StoredLook {
  return { settings: loadSettings(), welcomed: readStored(STORAGE_KEYS.welcomed) === WELCOMED };
}

/** The pet's mood at start: a greeting until the user has been welcomed once. */
export function firstMood(look: Pick<StoredLook, 'welcomed'>): string {
  return look.welcomed ? 'idle' : WELCOME_MOOD;
}

export interface RootLook {
  native: boolean;
  panelOpen: boolean;
  reducedMotion: boolean;
  theme: string;
  mood: string;
}

/** The interface root's attributes that follow the shell's state. */
export function rootAttributes(look: RootLook) {
  const classes = ['app', look.native ? 'native' : 'preview', !look.panelOpen && 'collapsed', look.reducedMotion && 'reduced'];
  return { className: classes.filter(Boolean).join(' '), 'data-theme': look.theme, 'data-mood': look.mood };
}

/** Where the companion column shows the mood in the first view's markup. */
const CAPTION = '.companion-caption h2';
const QUICK_MOOD_BUTTONS = '.quick-emotions button';

/**
 * Brings the first view's markup (the interface root `app`) to this user's start values: the theme,
 * the motion setting and the pet's mood, with the mood's caption and the chosen quick mood. Hydration
 * keeps the markup's attributes as they are, so they must be right before the interface takes over.
 */
export function matchFirstView(app: Element, look: StoredLook): void {
  const mood = firstMood(look);
  const attributes = rootAttributes({
    native: true,
    panelOpen: true,
    reducedMotion: look.settings.reducedMotion,
    theme: look.settings.theme,
    mood,
  });
  app.className = attributes.className;
  app.setAttribute('data-theme', attributes['data-theme']);
  app.setAttribute('data-mood', attributes['data-mood']);
  document.documentElement.dataset.theme = look.settings.theme;
  const caption = app.querySelector(CAPTION);
  if (caption) caption.textContent = isMood(mood) ? MoodCaptions[mood] : '';
  for (const button of app.querySelectorAll(QUICK_MOOD_BUTTONS)) {
    if (button.getAttribute('aria-label') === mood) button.className = 'chosen';
    else button.removeAttribute('class');
  }
}

