import { required } from '../state/contexts';
import type { Reaction } from './reaction';

/** What the pets, the companion column and the mood gallery read of the shell's mood. */
export interface CompanionValue {
  /** The app mood: what the program is doing, or what the user picked. */
  mood: string;
  /** What the pets show: a running click reaction's mood, else the app mood. */
  shown: string;
  reaction: Reaction | null;
  /** A mood the user picks (a quick mood, a gallery tile); it stays until something else changes it. */
  choose: (mood: string) => void;
  /** The pets' click. */
  poke: () => void;
}

export const [CompanionContext, useCompanion] = required<CompanionValue>('The companion');
