import { useEffect, useRef, useState } from 'react';
import { createPetReaction, type Reaction, type ReactionControl } from './reaction';

/**
 * The pet's click reactions while the shell is not `blocked` (busy, or a proposal waits): the
 * current reaction, or null, and the click handler the pets call when poked.
 */
export function usePetReaction(blocked: boolean, onWake: () => void, onEnd: () => void) {
  const [reaction, setReaction] = useState<Reaction | null>(null);
  const callbacks = useRef({ onWake, onEnd });
  callbacks.current = { onWake, onEnd };
  const control = useRef<ReactionControl | null>(null);
  control.current ??= createPetReaction({
    now: () => performance.now(),
    show: setReaction,
    wake: () => callbacks.current.onWake(),
    end: () => callbacks.current.onEnd(),
  });
  useEffect(() => control.current?.setBlocked(blocked), [blocked]);
  useEffect(() => () => control.current?.dispose(), []);
  const click = useRef(() => control.current?.click()).current;
  return { reaction, click };
}
