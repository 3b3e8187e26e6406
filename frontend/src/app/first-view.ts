import { forgetStoredConversations } from '../conversation/local-conversations';
import { loadSettings, type UiSettings } from '../state/settings';
import { loadStoredState, type StoredState } from '../state/stored-state';

/** What the page starts from: the interface state kept in local storage, read once. */
export interface InitialState {
  stored: StoredState;
  settings: UiSettings;
}

export function loadInitialState(): InitialState {
  const initial = { stored: loadStoredState(), settings: loadSettings() };
  forgetStoredConversations();
  return initial;
}
