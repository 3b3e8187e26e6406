import { MoodNames, type Mood } from '../pet/mood-names';
import { MoodCaptions, shownMoodName } from './moods';

/**
 * The moods a search finds, in the gallery's order. The name is matched as the tile shows it (with
 * spaces for underscores) and the caption on its own, so that neither "rate limit" nor a phrase that
 * runs from the end of the name into the caption is lost or invented.
 */
export function findMoods(search: string): Mood[] {
  const wanted = search.toLowerCase();
  return MoodNames.filter(
    (mood) => shownMoodName(mood).toLowerCase().includes(wanted) || MoodCaptions[mood].toLowerCase().includes(wanted),
  );
}
