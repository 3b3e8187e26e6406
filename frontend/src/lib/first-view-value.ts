import { useSyncExternalStore } from 'react';

const never = () => () => {};

/**
 * The first view is rendered ahead of time for a fresh start, and the script takes that markup over
 * (hydrates it) as it is. A part that shows what this user has stored (a mood, a setting) shows the
 * fresh start's value while the markup is rendered or taken over, and its own value from then on.
 */
export function useFirstViewValue<T>(own: T, freshStart: T): T {
  const taken = useSyncExternalStore(
    never,
    () => true,
    () => false,
  );
  return taken ? own : freshStart;
}
