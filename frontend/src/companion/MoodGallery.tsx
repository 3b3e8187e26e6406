import { useEffect, useRef } from 'react';
import { startGallery } from '../pet/gallery-loop';
import { MoodTiles, type MoodTilesProps } from './MoodTiles';

export interface MoodGalleryProps extends MoodTilesProps {
  dark: boolean;
  reducedMotion: boolean;
}

/** The mood tiles with their pets: one canvas, fixed over the part of the grid on screen, draws all the tiles in view. */
export function MoodGallery({ dark, reducedMotion, ...tiles }: MoodGalleryProps) {
  const grid = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const settings = useRef({ dark, reducedMotion });
  settings.current = { dark, reducedMotion };

  useEffect(() => {
    if (!grid.current || !canvas.current) return;
    return startGallery(grid.current, canvas.current, () => settings.current);
  }, []);

  return (
    <MoodTiles ref={grid} {...tiles}>
      <canvas ref={canvas} className="gallery-renderer" aria-hidden="true" hidden />
    </MoodTiles>
  );
}
