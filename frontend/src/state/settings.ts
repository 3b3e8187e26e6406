import { knownTheme } from '../styles/themes';
import { readStoredJson, STORAGE_KEYS, writeStoredJson } from './storage';

export interface UiSettings {
  theme: string;
  language: string;
  holiday: string;
  reducedMotion: boolean;
  sound: boolean;
  soundVolume: number;
  typingSounds: boolean;
  /** Carried along in the stored object; nothing reads or changes it. */
  economy: string;
}

export const DEFAULT_SETTINGS: Readonly<UiSettings> = {
  theme: 'sage',
  language: 'en',
  holiday: 'auto',
  reducedMotion: false,
  sound: true,
  soundVolume: 0.28,
  typingSounds: true,
  economy: 'balanced',
};

/**
 * Stored fields laid over the defaults. A field of the wrong type keeps its default, so a hand-edited
 * or older value cannot put, say, a text where the sound switch expects a boolean.
 */
export function settingsFrom(stored: unknown): UiSettings {
  const settings: UiSettings = { ...DEFAULT_SETTINGS };
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
    const fields = settings as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
      if (key in DEFAULT_SETTINGS && typeof value === typeof fields[key]) fields[key] = value;
    }
  }
  settings.language = 'en';
  settings.holiday = 'auto';
  settings.theme = knownTheme(settings.theme);
  return settings;
}

export const loadSettings = () => settingsFrom(readStoredJson(STORAGE_KEYS.settings));
export const saveSettings = (settings: UiSettings) => writeStoredJson(STORAGE_KEYS.settings, settings);
