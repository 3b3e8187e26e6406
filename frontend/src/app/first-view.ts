import { WELCOME_MOOD } from '../state/mood';
import { loadSettings, type UiSettings } from '../state/settings';
import { loadStoredState, type StoredState } from '../state/stored-state';

/** What the page starts from: the interface state kept in local storage, read once. */
export interface InitialState {
  stored: StoredState;
  settings: UiSettings;
}

export function loadInitialState(): InitialState {
  return { stored: loadStoredState(), settings: loadSettings() };
}

/** The pet's mood at start: a greeting until the user has been welcomed once. */
export function firstMood(stored: StoredState): string {
  return stored.welcomed ? 'idle' : WELCOME_MOOD;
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

/**
 * The entry page carries the first view as rendered for a fresh start. Hydration keeps the markup's
 * attributes as they are, so the ones that follow what this user has stored (theme, motion, the
 * pet's mood) are brought to their start values before the script takes the markup over.
 */
export function matchFirstView(app: Element, initial: InitialState): void {
  const attributes = rootAttributes({
    native: true,
    panelOpen: true,
    reducedMotion: initial.settings.reducedMotion,
    theme: initial.settings.theme,
    mood: firstMood(initial.stored),
  });
  app.className = attributes.className;
  app.setAttribute('data-theme', attributes['data-theme']);
  app.setAttribute('data-mood', attributes['data-mood']);
}
