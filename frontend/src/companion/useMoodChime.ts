import { useEffect } from 'react';
import { playMoodChime } from './chime';

/** Chimes whenever the shown mood changes, and once for the first mood of the page. */
export function useMoodChime(shown: string): void {
  useEffect(() => playMoodChime(shown), [shown]);
}
