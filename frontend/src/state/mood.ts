/**
 * Whether setting a mood cancels a pending return to idle. Most changes do; a few reports (desktop
 * progress, the back-end's stop event, a request without a key, the account's phase, a new or
 * deleted conversation, the end of a click reaction) only put the mood up and leave the return be.
 */
export type PendingReturn = 'cancel' | 'keep';

/** A temporary mood goes back to idle this long after it was set. */
export const MOOD_RETURN_MS = 2200;

export type SetMood = (mood: string, returnToIdle?: boolean, pending?: PendingReturn) => void;

/** One change of the app mood: the mood, whether it is temporary, and what it does to a pending return. */
export interface MoodChange {
  mood: string;
  returnToIdle?: boolean;
  pending?: PendingReturn;
}

/** Makes a change through the shell's mood function. */
export function changeMood(setMood: SetMood, { mood, returnToIdle, pending }: MoodChange): void {
  setMood(mood, returnToIdle, pending);
}

/** The shell's mood function over the state that shows the mood, with its one pending return. */
export function createMoodSetter(show: (mood: string) => void): SetMood {
  let pendingReturn: ReturnType<typeof setTimeout> | undefined;
  return (mood, returnToIdle = false, pending = 'cancel') => {
    if (pending === 'cancel' || returnToIdle) clearTimeout(pendingReturn);
    show(mood);
    if (returnToIdle) pendingReturn = setTimeout(() => show('idle'), MOOD_RETURN_MS);
  };
}

/** The mood of a first start, before the user has been welcomed: the first view is drawn in it. */
export const WELCOME_MOOD = 'greeting';
