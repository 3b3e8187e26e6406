import { cursorPosition } from '../shell/commands';
import { isNative } from '../shell/core';
import { pageSeen } from './window-seen';

/** Where the pointer was last seen, in window coordinates; shared by every pet on the page. */
export interface PointerState {
  x: number;
  y: number;
  active: boolean;
}

export interface GazeRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Gaze = readonly [number, number];

const POLL_MS = 80;

const pointer: PointerState = { x: 0, y: 0, active: false };
let users = 0;
// Bumped whenever tracking stops, so an answer to a poll of an earlier session is dropped.
let session = 0;
let pollTimer: number | undefined;
const watchers = new Set<() => void>();

function moveTo(x: number, y: number, active: boolean) {
  if (pointer.x === x && pointer.y === y && pointer.active === active) return;
  pointer.x = x;
  pointer.y = y;
  pointer.active = active;
  for (const watcher of watchers) watcher();
}

// The web view sends a pointer move of its own, at the place it last knew, when what lies under a
// pointer that stands still changes (an idle pet's pictures taking its live canvas's place): that is
// no move. It says so by a move of nothing; where the back-end reports the pointer, such a move is
// not taken, for the place the web view last knew may be long gone (the pointer left the window, or
// a click was given without the pointer) and the back-end's place stays. A move to the place of the
// last one is no move either, wherever the pointer is followed.
let lastMove: [number, number] | undefined;

function onPointerMove(event: PointerEvent) {
  if (isNative && event.movementX === 0 && event.movementY === 0) return;
  if (lastMove && lastMove[0] === event.clientX && lastMove[1] === event.clientY) return;
  lastMove = [event.clientX, event.clientY];
  moveTo(event.clientX, event.clientY, true);
}

/** Where the pointer was last seen, in window coordinates (`active` false while nothing follows it). */
export function pointerNow(): Readonly<PointerState> {
  return pointer;
}

/** Calls back whenever the pointer moves; a pet that draws only on change wakes up for it. */
export function watchPointer(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

// The window only hears the pointer over itself; the back-end reports it anywhere on the screen,
// so the eyes follow it outside the window too. One request at a time, the next 80 ms after each
// answer or failure.
function poll(owner: number) {
  const next = () => {
    if (owner === session) pollTimer = window.setTimeout(() => poll(owner), POLL_MS);
  };
  if (!pageSeen()) {
    next();
    return;
  }
  cursorPosition()
    .then((answer) => {
      if (owner !== session || !answer) return;
      if (!Number.isFinite(answer.x) || !Number.isFinite(answer.y)) return;
      moveTo(answer.x, answer.y, true);
    })
    .catch(() => {
      // A position the back-end cannot read leaves the last one in place.
    })
    .finally(next);
}

/** Starts following the pointer for one more user; the returned release may be called twice. */
export function trackPointer(): () => void {
  users += 1;
  if (users === 1) {
    window.addEventListener('pointermove', onPointerMove, { passive: true });
    if (isNative) poll(session);
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    users -= 1;
    if (users > 0) return;
    session += 1;
    window.clearTimeout(pollTimer);
    window.removeEventListener('pointermove', onPointerMove);
    lastMove = undefined;
    moveTo(0, 0, false);
  };
}

const clampUnit = (value: number) => Math.min(1, Math.max(-1, value));

/** The gaze toward a pointer for an element's rectangle, in a window of the given size. */
export function gazeToward(rect: GazeRect, at: Readonly<PointerState>, view: { width: number; height: number }): Gaze {
  if (!at.active) return [0, 0];
  const x = (at.x - rect.left - rect.width / 2) / Math.max(180, view.width / 2);
  const y = (rect.top + rect.height / 2 - at.y) / Math.max(180, view.height / 2);
  return [clampUnit(x), clampUnit(y)];
}

/** The gaze pair for an element's rectangle, from the shared pointer state. */
export function gazeForRect(rect: GazeRect): Gaze {
  return gazeToward(rect, pointer, { width: window.innerWidth, height: window.innerHeight });
}
