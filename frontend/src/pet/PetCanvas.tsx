import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { startPet } from './frame-loop';
import { BrandInitial } from './BrandInitial';
import { petLabel, type PetCanvasProps } from './props';

/** One pet on the page: its own renderer and scene from mount to unmount. */
export function PetCanvas(props: PetCanvasProps) {
  const container = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const running = useRef<ReturnType<typeof startPet> | null>(null);
  // The brand initial stays in the pet's place until the pet's first frame is on screen: building
  // the scene and its first picture can take seconds on a slow machine, and the stage is not left
  // empty meanwhile. Without a renderer nothing is drawn, and the place is left to the stage.
  const [standIn, setStandIn] = useState(true);

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const pet = startPet(element, () => latest.current);
    running.current = pet;
    const settled = () => element.dataset.frames !== undefined || element.dataset.renderError !== undefined;
    const watch = new MutationObserver(() => settled() && setStandIn(false));
    if (settled()) setStandIn(false);
    else watch.observe(element, { attributes: true, attributeFilter: ['data-frames', 'data-render-error'] });
    return () => {
      watch.disconnect();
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
  return (
    <div ref={container} className="dorv-canvas" aria-label={petLabel(mood)} {...poke}>
      {standIn && <BrandInitial />}
    </div>
  );
}

export default PetCanvas;
