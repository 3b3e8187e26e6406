import type { ReactNode, Ref } from 'react';
import type { Mood } from '../pet/mood-names';
import { shownMoodName } from './moods';

export interface MoodTilesProps {
  moods: readonly Mood[];
  selected: string;
  onSelect: (mood: Mood) => void;
}

/** One button per mood: its tile, where the gallery draws the mood's pet, and its name. */
export function MoodTiles({ moods, selected, onSelect, ref, children }: MoodTilesProps & { ref?: Ref<HTMLDivElement>; children?: ReactNode }) {
  return (
    <div ref={ref} className="mood-grid live-moods">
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
            <span className="mood-thumbnail" data-mood={mood} />
            <span className="mood-name">{name}</span>
          </button>
        );
      })}
      {children}
    </div>
  );
}
