// The page's own holds on every pet's frames, for work of the page that has no end known in advance:
// a section's screen whose chunk is still on its way (a click's hold covers only its first 0.5 s,
// and on a busy machine the chunk, and React's wait before it reveals a screen that suspended, take
// longer), and every request a person waits for while it is on its way (shell/awaited.ts). This
// module is in the page's main script, so that the screens can hold pets not yet loaded; the pets'
// frame loops ask it before each frame.

import { requestsAwaited, watchAwaited } from '../shell/awaited';

type Listener = () => void;

const listeners = new Set<Listener>();
let holds = 0;
// Told to the listeners: they hear of a change of the whole, not of each part.
let told = false;

const tell = () => {
  const now = petsHeld();
  if (now === told) return;
  told = now;
  listeners.forEach((listener) => listener());
};
watchAwaited(tell);

/** Holds every pet's frame until the returned function is called (once; later calls do nothing). */
export function holdPets(): () => void {
  holds += 1;
  tell();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    tell();
  };
}

/** Whether some part of the page holds the pets now. */
export function petsHeld(): boolean {
  return holds > 0 || requestsAwaited();
}

/** Calls `listener` when the pets come to be held and when the last hold is released. */
export function watchPetHolds(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
