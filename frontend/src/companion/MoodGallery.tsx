import type { Mood } from '../pet/mood-names';
import { MoodCaptions, shownMoodName } from './moods';

export interface MoodGalleryProps {
  moods: readonly Mood[];
  selected: string;
  onSelect: (mood: Mood) => void;
}

/** One button per mood: its tile, where the mood's picture is drawn, and its name. */
export function MoodGallery({ moods, selected, onSelect }: MoodGalleryProps) {
  return (
    <div className="mood-grid live-moods">
      {moods.map((mood) => {
        const name = shownMoodName(mood);
        const chosen = mood === selected;
        return (
          <button
            key={mood}
            type="button"
            aria-label={name}
            aria-pressed={chosen}
            className={chosen ? 'chosen' : undefined}
            onClick={() => onSelect(mood)}
          >
            <span className="mood-thumbnail" data-mood={mood}>
              <span className="mood-caption">{MoodCaptions[mood]}</span>
            </span>
            <span className="mood-name">{name}</span>
          </button>
        );
      })}
    </div>
  );
}
