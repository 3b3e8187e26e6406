import { useEffect, useRef } from 'react';
import { startGallery } from '../pet/gallery-loop';
import type { Mood } from '../pet/mood-names';
import { shownMoodName } from './moods';

export interface MoodGalleryProps {
  moods: readonly Mood[];
  selected: string;
  dark: boolean;
  reducedMotion: boolean;
  onSelect: (mood: Mood) => void;
}

/**
 * One button per mood: its tile, where the mood's pet is drawn, and its name. One canvas, fixed
 * over the part of the grid on screen, draws all the tiles in view.
 */
export function MoodGallery({ moods, selected, dark, reducedMotion, onSelect }: MoodGalleryProps) {
  const grid = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const settings = useRef({ dark, reducedMotion });
  settings.current = { dark, reducedMotion };

  useEffect(() => {
    if (!grid.current || !canvas.current) return;
    return startGallery(grid.current, canvas.current, () => settings.current);
  }, []);

  return (
    <div ref={grid} className="mood-grid live-moods">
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
      <canvas ref={canvas} className="gallery-renderer" aria-hidden="true" hidden />
    </div>
  );
}
