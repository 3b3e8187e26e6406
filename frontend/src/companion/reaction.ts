/** A click reaction the pet plays: its mood, and a nonce that restarts the animation when repeated. */
export interface Reaction {
  mood: 'wake' | 'love' | 'dizzy';
  nonce: number;
}

/** Clicks further apart than this start again at the first reaction. */
export const CLICK_RESTART_MS = 5000;
/** The third click makes the pet dizzy only this soon after the second. */
export const DIZZY_WITHIN_MS = 1200;
const WAKE_MS = 1100;
const LOVE_MS = 1600;
const DIZZY_MS = 1700;
/** After being dizzy the pet wakes up this long, and takes no clicks until it is over. */
const RECOVER_MS = 850;

export interface ReactionParts {
  now: () => number;
  /** Called with the new reaction, or null when it is over. */
  show: (reaction: Reaction | null) => void;
  /** The first click of a run wakes the pet. */
  wake: () => void;
  /** A reaction ran to its end (not when being blocked cut it short). */
  end: () => void;
}

export interface ReactionControl {
  click: () => void;
  /** The shell became busy, or a proposal waits: whatever runs stops and clicks do nothing. */
  setBlocked: (blocked: boolean) => void;
  /** Drops the pending timer, for a pet that goes away. */
  dispose: () => void;
}

/** Which reaction a click gives, from the count before it and the time since the click before it. */
export function nextCount(previous: number, sinceLast: number): 1 | 2 | 3 {
  if (previous === 0 || sinceLast > CLICK_RESTART_MS) return 1;
  if (previous === 1) return 2;
  return sinceLast <= DIZZY_WITHIN_MS ? 3 : 2;
}

/** The pet's answer to clicks: wake, then love, then dizzy for three quick clicks in a row. */
export function createPetReaction(parts: ReactionParts): ReactionControl {
  let blocked = false;
  let locked = false;
  let count = 0;
  let lastClick = 0;
  let nonce = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const later = (ms: number, then: () => void) => {
    clearTimeout(timer);
    timer = setTimeout(then, ms);
  };
  const show = (mood: Reaction['mood']) => {
    nonce += 1;
    parts.show({ mood, nonce });
  };
  const finish = () => {
    parts.show(null);
    parts.end();
  };

  return {
    click() {
      if (blocked || locked) return;
      clearTimeout(timer);
      const now = parts.now();
      count = nextCount(count, now - lastClick);
      lastClick = now;
      if (count === 1) {
        show('wake');
        parts.wake();
        later(WAKE_MS, finish);
      } else if (count === 2) {
        show('love');
        later(LOVE_MS, finish);
      } else {
        locked = true;
        show('dizzy');
        later(DIZZY_MS, () => {
          show('wake');
          later(RECOVER_MS, () => {
            locked = false;
            count = 0;
            finish();
          });
        });
      }
    },
    setBlocked(now) {
      if (now === blocked) return;
      blocked = now;
      if (!now) return;
      clearTimeout(timer);
      locked = false;
      count = 0;
      parts.show(null);
    },
    dispose() {
      clearTimeout(timer);
    },
  };
}
