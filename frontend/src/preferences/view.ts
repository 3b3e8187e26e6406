import type { UiSettings } from '../state/settings';

/** What the Preferences screen gets from the shell beside the shared view. */
export interface PreferencesView {
  settings: UiSettings;
  changeSettings: (change: Partial<UiSettings>) => void;
  /** Whether Dorv starts with the desktop session; undefined until `autostart_get` answered. */
  autostart: boolean | undefined;
  setAutostart: (enabled: boolean) => void;
  showNotice: (text: string) => void;
  /** Deletes the current conversation and starts a fresh one. */
  clearConversation: () => void;
}
