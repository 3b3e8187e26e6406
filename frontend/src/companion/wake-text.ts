import { isPersian } from '../rules/persian';

export const WAKE_BUBBLE = "I'm awake! What can I do for you?";
export const WAKE_BUBBLE_PERSIAN = 'بیدارم! چه کاری میتونم برات انجام بدم؟';
/** How long the wake bubble stays. */
export const WAKE_BUBBLE_MS = 3200;

/** The wake bubble, in Persian when the composer's text or the last request is Persian. */
export function wakeText(composer: string, lastRequestPersian: boolean): string {
  return lastRequestPersian || isPersian(composer) ? WAKE_BUBBLE_PERSIAN : WAKE_BUBBLE;
}
