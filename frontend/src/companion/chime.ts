import { sounds, type SoundEngine } from '../sound/index';
import { isMood, MoodChimes } from './moods';

/**
 * Plays the chime of a mood through the page's sound engine, which keeps it silent with sounds
 * off or at volume 0 and drops a chime asked for within 180 ms of the last.
 */
export function playMoodChime(mood: string, engine: Pick<SoundEngine, 'playChime'> = sounds): void {
  if (isMood(mood)) engine.playChime(MoodChimes[mood]);
}
