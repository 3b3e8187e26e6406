import type { IntakePhase } from './scene/state';

/** What a pet is drawn from; changing any of them never rebuilds the scene. */
export interface PetCanvasProps {
  mood: string;
  intake?: IntakePhase;
  typing?: boolean;
  reactionKey?: number;
  /** A holiday, or "auto" for the one of today's date. */
  holiday: string;
  reducedMotion: boolean;
  dark: boolean;
  onPoke?: () => void;
}

/** The assistive label of a pet container. */
export const petLabel = (mood: string) => `Dorv is ${mood.replace(/_/g, ' ')}`;
