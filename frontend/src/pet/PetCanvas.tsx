import { useEffect, useRef, type KeyboardEvent } from 'react';
import { startPet } from './frame-loop';
import { petLabel, type PetCanvasProps } from './props';

/** One pet on the page: its own renderer and scene from mount to unmount. */
export function PetCanvas(props: PetCanvasProps) {
  const container = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const running = useRef<ReturnType<typeof startPet> | null>(null);

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const pet = startPet(element, () => latest.current);
    running.current = pet;
    return () => {
      running.current = null;
      pet.stop();
    };
  }, []);

  // A still pet draws only when something it shows changed.
  const { mood, intake, typing, reactionKey, holiday, reducedMotion, dark } = props;
  useEffect(() => {
    running.current?.changed();
  }, [mood, intake, typing, reactionKey, holiday, reducedMotion, dark]);

  const { onPoke } = props;
  const poke = onPoke
    ? {
        role: 'button',
        tabIndex: 0,
        onClick: onPoke,
        onKeyDown: (event: KeyboardEvent) => {
          if (event.key !== 'Enter' && event.key !== ' ') return;
          event.preventDefault();
          onPoke();
        },
      }
    : { role: 'img' };
  return <div ref={container} className="dorv-canvas" aria-label={petLabel(mood)} {...poke} />;
}

export default PetCanvas;
