import { useEffect } from 'react';
import { playMoodChime } from './chime';

/**
 * A page the user has not yet touched may not start sound, and setting up audio for a chime that
 * cannot be heard costs the start-up its time; until the first touch the moods stay silent.
 */
function mayPlaySound(): boolean {
  const activation = (navigator as Navigator & { userActivation?: { hasBeenActive: boolean } }).userActivation;
  return activation === undefined || activation.hasBeenActive;
}

/** Chimes whenever the shown mood changes (the first mood of the page too, once sound may start). */
export function useMoodChime(shown: string): void {
  useEffect(() => {
    if (mayPlaySound()) playMoodChime(shown);
  }, [shown]);
}
