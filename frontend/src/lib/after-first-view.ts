import { useSyncExternalStore } from 'react';

const never = () => () => {};

/**
 * False while the page's markup is rendered ahead of time or taken over (hydrated), true from then
 * on. The first view is rendered for a fresh start, so a part that shows what this user has stored
 * (a mood, a setting) waits for this before it shows it, and the markup taken over always matches.
 */
export function useAfterFirstView(): boolean {
  return useSyncExternalStore(
    never,
    () => true,
    () => false,
  );
}
