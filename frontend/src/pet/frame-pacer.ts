import type { RenderKind } from './render-kind';

export const FRAME_MS = 16;
export const STILL_FRAME_MS = 100;
// With the CPU drawing every pixel, a pet nobody is acting on draws about 7 frames a second, and the full
// rate only for a moment after something happened to it: a new mood, a reaction, the pointer moving.
// Each frame of the software renderer costs the program some 25 ms (the dock) to 45 ms (the full
// panel) of processor time whatever the pet's size: most of it is the web view putting the frame on
// screen, not the pet's drawing, so it is the number of frames that has to come down.
export const IDLE_FRAME_MS = 150;
export const LIVELY_MS = 1500;
// A person acting on the rest of the page (a click, a key) comes first there: the pet holds its
// frame this long, so that the page's own next frames and keys are not queued behind the pet's.
export const HOLD_MS = 500;

export interface PacerOptions {
  kind: RenderKind;
  reducedMotion: () => boolean;
  // Something goes on that the pet acts out while it lasts (typing, a file held over it): full rate.
  busy: () => boolean;
  // The pet has a size and is in view, and the page is seen (window-seen.ts).
  canDraw: () => boolean;
  // The page holds every pet for work of its own (page-hold.ts; software only): no frame while it
  // does, and the hold of a click once it is released.
  pageHeld?: () => boolean;
  // Draws a frame at `now`, `since` ms after the last drawn one (none for the first), `quiet` when it
  // comes on the software renderer's idle budget (nothing has happened to the pet for a while);
  // answers whether the next frame is wanted without anything changing.
  draw: (now: number, since: number | undefined, quiet: boolean) => boolean;
}

export interface Pacer {
  // Asks for a frame, when none is on its way.
  request: () => void;
  // Something happened to the pet: the full rate for a moment, at once.
  stir: () => void;
  // The rest of the page is busy with a person's action: no frame for a moment (software only).
  // Also called when the page's own hold begins and when it is released.
  hold: () => void;
  // The next frame starts the clock afresh (a pet coming back into view).
  restart: () => void;
  stop: () => void;
}

/**
 * When a pet draws. Frames come from the animation-frame loop; a wait longer than one frame (reduced
 * motion, the software renderer's idle budget) is a timer, so the page is not woken every frame to
 * draw nothing.
 */
export function framePacer(options: PacerOptions): Pacer {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last: number | undefined;
  let livelyUntil = -Infinity;
  let heldUntil = -Infinity;
  let stopped = false;

  // The wait between frames, and whether it is the idle budget (which lands on the display's beat).
  const gap = (now: number): [number, boolean] => {
    if (options.reducedMotion()) return [STILL_FRAME_MS, false];
    if (options.kind === 'hardware' || options.busy() || now < livelyUntil) return [FRAME_MS, false];
    return [IDLE_FRAME_MS, true];
  };

  const schedule = () => {
    if (stopped || frame || timer !== undefined || !options.canDraw()) return;
    // Held by the page, nothing is scheduled: its release holds the pet anew, which schedules again.
    if (options.kind === 'software' && options.pageHeld?.()) return;
    const now = performance.now();
    if (now < heldUntil) {
      timer = setTimeout(() => {
        timer = undefined;
        schedule();
      }, heldUntil - now);
      return;
    }
    const [wanted, idle] = gap(now);
    // The idle budget's timer ends half a frame early: the animation frame that follows it lands
    // within half a frame of the budget. Reduced motion keeps its full wait.
    const early = idle ? FRAME_MS / 2 : 0;
    const wait = last === undefined || wanted <= FRAME_MS ? 0 : wanted - (now - last) - early;
    if (wait > 0) {
      timer = setTimeout(() => {
        timer = undefined;
        schedule();
      }, wait);
      return;
    }
    frame = requestAnimationFrame(tick);
  };

  function tick(now: number) {
    frame = 0;
    // Nobody sees the pet (the page hidden, the window away): no frame, and none asked for until
    // the caller's request when it can be seen again.
    if (document.hidden || !options.canDraw()) {
      last = now;
      schedule();
      return;
    }
    if (now < heldUntil) {
      schedule();
      return;
    }
    // Within a frame of the idle budget is on time: frames come only at the display's beat.
    const [wanted, idle] = gap(now);
    const slack = idle ? FRAME_MS : 0;
    if (last !== undefined && now - last < wanted - slack) {
      schedule();
      return;
    }
    const since = last === undefined ? undefined : now - last;
    last = now;
    if (options.draw(now, since, idle)) schedule();
  }

  const cancel = () => {
    cancelAnimationFrame(frame);
    frame = 0;
    clearTimeout(timer);
    timer = undefined;
  };

  return {
    request: schedule,
    hold: () => {
      if (options.kind !== 'software') return;
      heldUntil = performance.now() + HOLD_MS;
      cancel();
      schedule();
    },
    stir: () => {
      if (options.kind === 'software') livelyUntil = performance.now() + LIVELY_MS;
      if (timer !== undefined && performance.now() >= heldUntil) {
        clearTimeout(timer);
        timer = undefined;
      }
      schedule();
    },
    restart: () => {
      last = undefined;
    },
    stop: () => {
      stopped = true;
      cancel();
    },
  };
}
