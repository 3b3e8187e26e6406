import { required } from './contexts';

/** What the shell tells every pet: the mood it shows, whether the user is typing, and its click reaction. */
export interface PetLookValue {
  mood: string;
  typing: boolean;
  /** Changes with each click reaction, so a repeated one plays again. */
  reactionKey?: number;
  poke?: () => void;
}

export const [PetLookContext, usePetLook] = required<PetLookValue>("The pet's look");
