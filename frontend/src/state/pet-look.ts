import { required } from './contexts';

/** What the shell tells every pet: the mood it shows and whether the user is typing. */
export interface PetLookValue {
  mood: string;
  typing: boolean;
}

export const [PetLookContext, usePetLook] = required<PetLookValue>("The pet's look");
